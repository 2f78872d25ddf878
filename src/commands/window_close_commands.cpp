#include "commands/window_close_commands.h"

#include <optional>
#include <string>

#include "core/app.h"
#include "core/windows.h"

namespace velorin {

Result<ordered_json> close_window(App& app, const CommandInput& in) {
  // The label is the calling page's window, as the shell knows it: only the program's own
  // windows send commands.
  const std::optional<WindowId> id = window_by_label(in.label);
  if (!id) return ordered_json(nullptr);
  if (window_record(*id).hidden_on_close)
    hide_window(app, *id);
  else
    (void)app.platform().windows.destroy(std::string(in.label));
  return ordered_json(nullptr);
}

}  // namespace velorin
