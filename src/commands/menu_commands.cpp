#include "commands/menu_commands.h"

#include <optional>

#include "core/app.h"
#include "core/focus.h"
#include "core/windows.h"
#include "pipeline/menu.h"
#include "platform/platform.h"

namespace velorin {

Result<ordered_json> menu_pick(App& app, const CommandInput&, const MenuPickArgs& args) {
  run_picked_mode(app, args.mode, args.use_clipboard, args.stop_asking);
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

Result<ordered_json> start_snip(App& app, const CommandInput&) {
  begin_snip(app);
  return ordered_json(nullptr);
}

Result<ordered_json> snip_done(App& app, const CommandInput& in, const SnipDoneArgs& args) {
  // The calling page's window is the snip window; only the program's own windows send commands.
  if (in.window) finish_snip(app, *in.window, args);
  return ordered_json(nullptr);
}

}  // namespace velorin
