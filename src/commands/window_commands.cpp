#include "commands/window_commands.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "core/app.h"
#include "core/windows.h"
#include "platform/platform.h"

namespace velorin {
namespace {

// The area two rectangles share.
int64_t overlap(const Rect& a, const Rect& b) {
  const Rect shared = intersect(a, b);
  return int64_t{shared.width} * shared.height;
}

// The monitor the window is on: the one it overlaps most, or the nearest one, as the desktop
// itself decides. Nothing when the monitors or the window's place cannot be read.
std::optional<Monitor> monitor_of(const ProgramWindows& windows, const DesktopQueries& desktop,
                                  WindowId id) {
  auto monitors = desktop.monitors();
  auto position = windows.outer_position(id);
  if (!monitors || monitors->empty() || !position) return std::nullopt;
  auto size = windows.outer_size(id);
  const Rect frame{position->x, position->y, size ? size->width : 0, size ? size->height : 0};
  const Monitor* best = nullptr;
  int64_t best_overlap = 0;
  for (const Monitor& m : *monitors) {
    const int64_t o = overlap(frame, m.bounds);
    if (o > best_overlap) {
      best = &m;
      best_overlap = o;
    }
  }
  if (!best) {
    const int64_t cx = int64_t{frame.x} + frame.width / 2;
    const int64_t cy = int64_t{frame.y} + frame.height / 2;
    int64_t best_distance = std::numeric_limits<int64_t>::max();
    for (const Monitor& m : *monitors) {
      const int64_t d = distance_squared(m.bounds, cx, cy);
      if (d < best_distance) {
        best = &m;
        best_distance = d;
      }
    }
  }
  return *best;
}

}  // namespace

double fit_height_cap(const std::optional<Rect>& work_area, double scale, bool center) {
  if (!work_area) return 900;
  return work_area->height / scale * (center ? 0.94 : 0.85);
}

Result<ordered_json> fit_height(App& app, const CommandInput& in, const FitHeightArgs& args) {
  // Only the program's own windows send commands.
  if (!in.window) return ordered_json(nullptr);
  ProgramWindows windows(app);
  const WindowId id = *in.window;

  auto scale_read = windows.scale_factor(id);
  const double scale = scale_read && *scale_read > 0 ? *scale_read : 1.0;
  const auto monitor = monitor_of(windows, app.platform().desktop, id);
  const double cap = fit_height_cap(
      monitor ? std::optional<Rect>(monitor->work_area) : std::nullopt, scale, args.center);
  // The page measures in CSS pixels, the window is sized in logical ones.
  const double zoom = windows.page_zoom(id);
  // Where its size cannot be read, the calling window's own width from its record.
  auto inner = windows.inner_size(id);
  const double width = inner ? inner->width / scale : window_record(id).size.width * zoom;
  const double new_height = std::min(args.height * zoom, cap);
  (void)windows.set_inner_size(id, width, new_height);
  // The window host answers with the size just set, also while the window manager has yet to
  // carry it out.
  const auto outer = windows.outer_size(id);

  // Only ever up, and only to bring the bottom edge back onto the work area.
  auto position = windows.outer_position(id);
  const auto now_on = monitor_of(windows, app.platform().desktop, id);
  if (position && outer && now_on) {
    const Rect& area = now_on->work_area;
    const int64_t bottom = int64_t{area.y} + area.height;
    if (int64_t{position->y} + outer->height > bottom)
      (void)windows.set_outer_position(
          id, {position->x, saturate_to_int32(std::max<int64_t>(area.y, bottom - outer->height))});
  }

  // After the move check, so centring decides the final place; the shell knows the window's
  // monitor also where it could not be read here.
  if (args.center) (void)windows.center(id);
  return ordered_json(nullptr);
}

Result<ordered_json> open_settings(App& app, const CommandInput&, const OpenSettingsArgs& args) {
  hide_window(app, WindowId::Result);
  hide_window(app, WindowId::Menu);
  std::optional<std::string> kept;
  if (args.tab && is_settings_tab(*args.tab)) kept = *args.tab;
  (void)show_window(app, WindowId::Settings, kept);
  return ordered_json(nullptr);
}

}  // namespace velorin
