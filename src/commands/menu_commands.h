#pragma once
// The commands of the mode menu and the screen-area picker: a pick, the picker's start, and the
// picked rectangle.
#include <optional>

#include "base/json.h"
#include "base/result.h"
#include "commands/args.h"
#include "platform/geometry.h"

namespace velorin {

class App;

struct MenuPickArgs {
  Mode mode{};
  bool use_clipboard = false;
  bool stop_asking = false;
};
// The picked rectangle in CSS pixels, and the page's device pixel ratio.
struct SnipDoneArgs {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  std::optional<double> dpr;
};

// A side below this many page pixels is the picker's cancel.
inline constexpr double kSmallestSnipSide = 4.0;

// The page's rectangle (CSS pixels, relative to the window) in physical screen pixels: scaled,
// rounded half away from zero, saturated to 32 bits, and moved by the window's origin.
Rect snip_capture_rect(double x, double y, double width, double height, double scale,
                       Position origin);
// The scale a picked rectangle is converted by: the page's ratio when it is usable, else the
// window's scale factor, else 1.
double snip_scale(std::optional<double> dpr, std::optional<double> window_scale);

Result<ordered_json> menu_pick(App& app, const CommandInput& in, const MenuPickArgs& args);
Result<ordered_json> start_snip(App& app, const CommandInput& in);
Result<ordered_json> snip_done(App& app, const CommandInput& in, const SnipDoneArgs& args);

}  // namespace velorin
