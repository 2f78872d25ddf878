#include "commands/menu_commands.h"

#include <cmath>
#include <string>

#include "core/app.h"
#include "core/windows.h"
#include "pipeline/menu.h"
#include "platform/geometry.h"

namespace velorin {
namespace {

int32_t saturate(double v) {
  return saturate_to_int32(std::round(v));
}

int32_t add_saturated(int32_t a, int32_t b) {
  return saturate_to_int32(int64_t{a} + b);
}

}  // namespace

Rect snip_capture_rect(double x, double y, double width, double height, double scale,
                       Position origin) {
  return Rect{add_saturated(origin.x, saturate(x * scale)),
              add_saturated(origin.y, saturate(y * scale)), saturate(width * scale),
              saturate(height * scale)};
}

double snip_scale(std::optional<double> dpr, std::optional<double> window_scale) {
  if (dpr && std::isfinite(*dpr) && *dpr > 0) return *dpr;
  if (window_scale && std::isfinite(*window_scale) && *window_scale > 0) return *window_scale;
  return 1.0;
}

Result<ordered_json> menu_pick(App& app, const CommandInput&, const MenuPickArgs& args) {
  run_picked_mode(app, args.mode, args.use_clipboard, args.stop_asking);
  return ordered_json(nullptr);
}

Result<ordered_json> start_snip(App& app, const CommandInput&) {
  begin_snip(app);
  return ordered_json(nullptr);
}

Result<ordered_json> snip_done(App& app, const CommandInput& in, const SnipDoneArgs& args) {
  const std::string label(in.label);
  WindowHost& windows = app.platform().windows;
  // Also a NaN side is a cancel.
  if (!(args.width >= kSmallestSnipSide) || !(args.height >= kSmallestSnipSide)) {
    hide_window(app, label);
    return ordered_json(nullptr);
  }
  auto window_scale = windows.scale_factor(label);
  const double scale =
      snip_scale(args.dpr, window_scale ? std::optional<double>(*window_scale) : std::nullopt);
  auto position = windows.outer_position(label);
  const Position origin = position ? *position : Position{};
  // Hidden before the capture starts, so the picker is not in the image.
  hide_window(app, label);
  const Rect area = snip_capture_rect(args.x, args.y, args.width, args.height, scale, origin);
  app.spawn_thread([&app, area] { capture_region(app, area); });
  return ordered_json(nullptr);
}

}  // namespace velorin
