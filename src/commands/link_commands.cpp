#include "commands/link_commands.h"

#include "core/app.h"
#include "pipeline/capture.h"
#include "pipeline/link/detect_link.h"

namespace velorin {

Result<ordered_json> menu_set_link(App& app, const CommandInput& in) {
  auto url = read_string(in, "url");
  if (!url) return fail(url.error());
  auto link = detect_link(*url);
  if (!link) return ordered_json(nullptr);
  AppState& state = app.state();
  *state.captured_text.lock() = *link;
  state.pending_clipboard.lock()->reset();
  state.menu_from_tray = false;
  state.image_pending = false;
  return ordered_json(*link);
}

Result<ordered_json> clipboard_link(App& app, const CommandInput&) {
  const auto text = read_clipboard_text(app);
  if (!text) return ordered_json(nullptr);
  auto link = detect_link(*text);
  return link ? ordered_json(*link) : ordered_json(nullptr);
}

}  // namespace velorin
