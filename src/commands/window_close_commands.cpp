/*
 * Closes the calling window as its record says, hiding or destroying it, and answers null even
 * when there is no window or destroying it fails.
 */
#include "commands/window_close_commands.h"

#include <optional>
#include <string>

#include "core/app.h"
#include "core/windows.h"

namespace velorin {

Result<ordered_json> close_window(App& app, const CommandInput& in) {
  // Only the program's own windows send commands.
  if (!in.window) return ordered_json(nullptr);
  if (window_record(*in.window).hidden_on_close)
    hide_window(app, *in.window);
  else
    (void)ProgramWindows(app).destroy(*in.window);
  return ordered_json(nullptr);
}

}  // namespace velorin
