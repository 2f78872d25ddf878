#pragma once
// The commands of the mode menu and the snip window: a pick, the menu's early blur, the
// snip window's start, and the picked rectangle.
#include "base/json.h"
#include "base/result.h"
#include "commands/args.h"
#include "pipeline/snip.h"

namespace velorin {

class App;

struct MenuPickArgs {
  Mode mode{};
  bool use_clipboard = false;
  bool stop_asking = false;
};
// The picked rectangle in CSS pixels, the page's device pixel ratio, and the rectangle in the
// screen's logical pixels.
using SnipDoneArgs = PickedArea;

Result<ordered_json> menu_pick(App& app, const CommandInput& in, const MenuPickArgs& args);

// The menu lost the focus early: hidden when another program took it; otherwise (the desktop,
// a panel, no window, one of ours) brought back to the front once this call has returned.
Result<ordered_json> menu_blurred_early(App& app, const CommandInput& in);

Result<ordered_json> start_snip(App& app, const CommandInput& in);
Result<ordered_json> snip_done(App& app, const CommandInput& in, const SnipDoneArgs& args);

}  // namespace velorin
