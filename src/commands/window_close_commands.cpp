#include "commands/window_close_commands.h"

#include <string>

#include "core/app.h"
#include "core/focus.h"
#include "core/windows.h"
#include "pipeline/menu.h"

namespace velorin {

Result<ordered_json> close_window(App& app, const CommandInput& in) {
  // The label is the calling page's window, as the shell knows it.
  const std::string label(in.label);
  const std::optional<WindowId> id = window_by_label(label);
  if (id && !window_record(*id).hidden_on_close)
    (void)app.platform().windows.destroy(label);
  else
    hide_window(app, label);
  return ordered_json(nullptr);
}

Result<ordered_json> menu_blurred_early(App& app, const CommandInput&) {
  Platform& platform = app.platform();
  const NativeWindow front = platform.foreground.current();
  if (front != 0 && !is_shell_window(app, front)) {
    const auto process = platform.foreground.process_of(front);
    if (!process || !process->ours) {
      hide_window(app, WindowId::Menu);
      return ordered_json(nullptr);
    }
  }
  // After the reply: the menu's own blur handling has run by then.
  platform.main_loop.post([&app] { refocus_menu(app); });
  return ordered_json(nullptr);
}

}  // namespace velorin
