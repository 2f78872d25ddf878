#include "pipeline/snip.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <utility>

#include "base/base64.h"
#include "base/image_codec.h"
#include "core/app.h"
#include "core/app_state.h"
#include "core/focus.h"
#include "core/menu_session.h"
#include "pipeline/menu.h"
#include "pipeline/mode_hotkey.h"
#include "pipeline/result_relay.h"
#include "platform/platform.h"

namespace velorin {

namespace {

int32_t halved(int32_t side) {
  return std::max<int32_t>(1, side / 2);
}

}  // namespace

RgbImage halve(const RgbImage& in) {
  RgbImage out;
  out.width = halved(in.width);
  out.height = halved(in.height);
  out.pixels.resize(static_cast<size_t>(out.width) * out.height * 3);
  const size_t stride = static_cast<size_t>(in.width) * 3;
  for (int32_t j = 0; j < out.height; ++j) {
    const size_t y0 = static_cast<size_t>(2 * j);
    const size_t y1 = std::min<size_t>(y0 + 1, in.height - 1);
    const uint8_t* r0 = in.pixels.data() + y0 * stride;
    const uint8_t* r1 = in.pixels.data() + y1 * stride;
    uint8_t* dst = out.pixels.data() + static_cast<size_t>(j) * out.width * 3;
    for (int32_t i = 0; i < out.width; ++i) {
      const size_t x0 = static_cast<size_t>(2 * i) * 3;
      const size_t x1 = std::min<size_t>(2 * i + 1, in.width - 1) * 3;
      for (size_t c = 0; c < 3; ++c) {
        const unsigned sum = r0[x0 + c] + r0[x1 + c] + r1[x0 + c] + r1[x1 + c];
        *dst++ = static_cast<uint8_t>(sum / 4);
      }
    }
  }
  return out;
}

RgbImage reduce(RgbImage image) {
  while (std::max(image.width, image.height) > kLongestImageSide) image = halve(image);
  return image;
}

Result<RgbImage> capture_area(ScreenCapture& screen, Rect area,
                              const std::vector<Monitor>& monitors) {
  // A rectangle scaled from a page can be far larger than any screen; the canvas is refused
  // before it is allocated.
  if (area.width <= 0 || area.height <= 0 ||
      !image_size_allowed(static_cast<uint64_t>(area.width), static_cast<uint64_t>(area.height)))
    return fail("the area is larger than any screen");
  RgbImage out;
  out.width = area.width;
  out.height = area.height;
  out.pixels.assign(static_cast<size_t>(area.width) * area.height * 3, 0);

  auto bounds = screen.screen_bounds();
  if (!bounds) return fail(bounds.error());
  const Rect on_screen = intersect(area, *bounds);
  if (on_screen.width == 0 || on_screen.height == 0) return out;
  auto shot = screen.capture(on_screen);
  if (!shot) return fail(shot.error());
  if (shot->width != on_screen.width || shot->height != on_screen.height ||
      shot->rgba.size() != static_cast<size_t>(shot->width) * shot->height * 4)
    return fail("the screen gave an image of another size");

  // Only what a monitor shows is copied; the rest of the root window (between monitors of
  // different sizes) stays black.
  std::vector<Rect> shown;
  if (monitors.empty()) {
    shown.push_back(on_screen);
  } else {
    for (const auto& m : monitors) {
      const Rect r = intersect(on_screen, m.bounds);
      if (r.width > 0 && r.height > 0) shown.push_back(r);
    }
  }
  const auto* src = reinterpret_cast<const uint8_t*>(shot->rgba.data());
  for (const Rect& r : shown) {
    for (int32_t y = r.y; y < r.y + r.height; ++y) {
      const uint8_t* from = src + (static_cast<size_t>(y - on_screen.y) * on_screen.width +
                                   static_cast<size_t>(r.x - on_screen.x)) *
                                      4;
      uint8_t* to =
          out.pixels.data() + (static_cast<size_t>(y - area.y) * area.width + (r.x - area.x)) * 3;
      for (int32_t x = 0; x < r.width; ++x, from += 4, to += 3) {
        to[0] = from[0];
        to[1] = from[1];
        to[2] = from[2];
      }
    }
  }
  return out;
}

Result<std::string> snip_image(ScreenCapture& screen, Rect area,
                               const std::vector<Monitor>& monitors, NativeWindow snip_window) {
  // Hiding is asked of the window manager and the server; a fixed pause is no promise that
  // either has carried it out. A picture of the snip window helps nobody: better none. Waited for
  // also when the area is refused, which ends the watch of the snip window's leaving.
  const bool snip_gone =
      snip_window == 0 || screen.wait_until_unmapped(snip_window, kSnipGoneLimit);
  if (area.width < kSmallestSnipSideScreenPx || area.height < kSmallestSnipSideScreenPx)
    return fail("per maža sritis");
  if (!snip_gone) return fail("the snip window did not leave the screen");
  auto pixels = capture_area(screen, area, monitors);
  if (!pixels) return fail(pixels.error());
  RgbImage image = reduce(std::move(*pixels));
  auto png = encode_png_rgb(image.pixels, static_cast<size_t>(image.width),
                            static_cast<size_t>(image.height));
  if (!png) return fail("the PNG encoder refused the image");
  return base64_encode(*png);
}

namespace {

using namespace std::chrono_literals;

// The snip window is hidden before the capture; its last frame needs this long to leave the screen.
constexpr auto kCaptureDelay = 150ms;
constexpr int kBackdropQuality = 85;

// Without a compositor, or where its page cannot be drawn see-through, the snip window cannot be
// translucent: it shows a frozen copy of the monitor instead, dimmed by the page, so the user
// still sees what they select. Null when see-through or when the copy cannot be made (the snip
// window then dims an empty window).
ordered_json frozen_backdrop(App& app, const Monitor& monitor) {
  ScreenCapture& screen = app.platform().screen;
  WindowControl& windows = app.platform().windows;
  if (screen.composited() && app.platform().main_loop.invoke([&windows] {
        return windows.see_through(std::string(label(WindowId::Snip)));
      }))
    return ordered_json();
  auto pixels = capture_area(screen, monitor.bounds, {monitor});
  if (!pixels) return ordered_json();
  auto jpeg = encode_jpeg_rgb(pixels->pixels, static_cast<size_t>(pixels->width),
                              static_cast<size_t>(pixels->height), kBackdropQuality);
  if (!jpeg) return ordered_json();
  return ordered_json("data:image/jpeg;base64," + base64_encode(*jpeg));
}

int32_t add_saturated(int32_t a, int32_t b) {
  return saturate_to_int32(int64_t{a} + b);
}

struct ScreenRect {
  double x, y, width, height;
};

// The window the pick started from gets the keyboard focus back, where it stands, before the
// snip window goes: a window manager that sees the snip window go with the focus gives the focus
// to the window it takes for the next one and raises it (marco, metacity), over the area that is
// about to be read.
void give_focus_back(App& app) {
  if (const NativeWindow target = app.state().target_window.load(); target != 0)
    (void)app.platform().foreground.give_focus(target);
}

// The page's rectangle in the screen's logical pixels, when it gave all of it.
std::optional<ScreenRect> screen_rect(const PickedArea& picked) {
  for (const auto& v :
       {picked.screen_x, picked.screen_y, picked.screen_width, picked.screen_height})
    if (!v || !std::isfinite(*v)) return std::nullopt;
  return ScreenRect{*picked.screen_x, *picked.screen_y, *picked.screen_width,
                    *picked.screen_height};
}

// The rectangle between the screen pixels under the drag's press and its release, where each of
// its edges is within `pixel` screen pixels (one of the page's) of the page's rectangle `area`:
// the pointer's own positions end the area on the very pixel the drag did, where the page has
// them only to its whole pixels.
std::optional<Rect> pointer_area(const PointerDrag& drag, const Rect& area, double pixel) {
  const double left = std::floor(std::min(drag.pressed.x, drag.released.x));
  const double top = std::floor(std::min(drag.pressed.y, drag.released.y));
  const double right = std::floor(std::max(drag.pressed.x, drag.released.x));
  const double bottom = std::floor(std::max(drag.pressed.y, drag.released.y));
  const double slack = std::ceil(pixel);
  const auto near = [slack](double edge, double page_edge) {
    return std::abs(edge - page_edge) <= slack;
  };
  if (!near(left, area.x) || !near(top, area.y) ||
      !near(right, static_cast<double>(area.x) + area.width) ||
      !near(bottom, static_cast<double>(area.y) + area.height))
    return std::nullopt;
  return Rect{static_cast<int>(left), static_cast<int>(top), static_cast<int>(right - left),
              static_cast<int>(bottom - top)};
}

}  // namespace

void begin_snip_off_the_loop(App& app) {
  if (!app.spawn_thread([&app] { begin_snip(app); })) begin_snip(app);
}

void begin_snip(App& app) {
  AppState& state = app.state();
  if (state.paused.load()) return;
  // This start's number: a later start, a cancel or a finished pick makes it stale, and a stale
  // start shows nothing (the frozen copy below takes tens of milliseconds).
  const uint64_t generation = ++state.snip_generation;
  warm_up(app);
  if (NativeWindow front = foreign_front(app); front != 0) state.target_window.store(front);
  hide_window(app, WindowId::Menu);
  DesktopQueries& desktop = app.platform().desktop;
  MainLoop& loop = app.platform().main_loop;
  auto pointer = loop.invoke([&desktop] { return desktop.pointer(); });
  if (!pointer) return;
  auto monitors = loop.invoke([&desktop] { return desktop.monitors(); });
  if (!monitors) return;
  const std::optional<Monitor> monitor = monitor_at(*pointer, *monitors);
  if (!monitor) return;
  if (!ensure_window(app, WindowId::Snip)) return;
  // Taken while the snip window is still hidden, so it is not in its own backdrop.
  const ordered_json backdrop = frozen_backdrop(app, *monitor);
  loop.invoke([&app, &state, &backdrop, generation, m = *monitor] {
    // On the main thread, where picks end: nothing can end this one between look and show.
    if (state.snip_generation.load() != generation) return;
    ProgramWindows windows(app);
    const WindowId snip = WindowId::Snip;
    const Position corner{m.bounds.x, m.bounds.y};
    const double scale = m.scale > 0 ? m.scale : 1.0;
    (void)windows.set_outer_position(snip, corner);
    (void)windows.set_inner_size(snip, m.bounds.width / scale, m.bounds.height / scale);
    (void)windows.set_outer_position(snip, corner);
    (void)windows.emit(snip, "snip:start", ordered_json());
    if (!backdrop.is_null()) (void)windows.emit(snip, "snip:backdrop", backdrop);
    (void)windows.show(snip);
    if (NativeWindow handle = windows.native_handle(snip); handle != 0) {
      force_foreground(app, handle);
      // On top of every other window, shown, without moving it.
      (void)windows.set_always_on_top(snip, true);
      (void)windows.show(snip);
    }
    (void)windows.focus(snip);
  });
}

Rect snip_capture_rect(double x, double y, double width, double height, double scale,
                       Position origin) {
  // Each edge on its own: the page's numbers are the screen's pixels divided by the scale, and
  // an origin and a size rounded apart can each be off by half a pixel the same way, which
  // makes the area a pixel wider or moves one edge.
  const double left = std::round(x * scale);
  const double top = std::round(y * scale);
  const double right = std::round((x + width) * scale);
  const double bottom = std::round((y + height) * scale);
  return Rect{add_saturated(origin.x, saturate_to_int32(left)),
              add_saturated(origin.y, saturate_to_int32(top)), saturate_to_int32(right - left),
              saturate_to_int32(bottom - top)};
}

double snip_scale(std::optional<double> dpr, std::optional<double> window_scale, double page_zoom) {
  const auto usable = [](std::optional<double> v) { return v && std::isfinite(*v) && *v > 0; };
  const double ratio = usable(dpr) ? *dpr : usable(window_scale) ? *window_scale : 1.0;
  return ratio * (usable(page_zoom) ? page_zoom : 1.0);
}

void finish_snip(App& app, WindowId snip_window, const PickedArea& picked) {
  ProgramWindows windows(app);
  // Also a NaN side is a cancel.
  if (!(picked.width >= kSmallestSnipSideCssPx) || !(picked.height >= kSmallestSnipSideCssPx)) {
    // A cancel: a start still on its way must not show the snip window again.
    ++app.state().snip_generation;
    // Its leaving is watched too, until a thread of its own sees it done: a snip window opened
    // again at once copies the screen without this one (a compositor draws it away late).
    const NativeWindow handle = windows.native_handle(snip_window);
    if (handle != 0) app.platform().screen.watch_unmap(handle);
    give_focus_back(app);
    hide_window(app, snip_window);
    if (handle != 0)
      app.spawn_thread([&app, handle] {
        (void)app.platform().screen.wait_until_unmapped(handle, kSnipGoneLimit);
      });
    return;
  }
  auto scale_factor = windows.scale_factor(snip_window);
  const std::optional<double> window_scale =
      scale_factor ? std::optional<double>(*scale_factor) : std::nullopt;
  Rect area;
  double page_pixel = 1.0;  // screen pixels to one of the page's
  if (auto on_screen = screen_rect(picked)) {
    // Logical screen pixels: the ratio alone makes them physical, from the screen's corner.
    page_pixel = snip_scale(picked.dpr, window_scale, 1.0);
    area = snip_capture_rect(on_screen->x, on_screen->y, on_screen->width, on_screen->height,
                             page_pixel, Position{});
  } else {
    auto position = windows.outer_position(snip_window);
    page_pixel = snip_scale(picked.dpr, window_scale, windows.page_zoom(snip_window));
    area = snip_capture_rect(picked.x, picked.y, picked.width, picked.height, page_pixel,
                             position ? *position : Position{});
  }
  if (auto drag = app.platform().windows.last_drag(std::string(label(snip_window))))
    area = pointer_area(*drag, area, page_pixel).value_or(area);
  // The end of the pick: a start still on its way must not show the snip window again.
  ++app.state().snip_generation;
  // Hidden before the capture starts, so the snip window is not in the image; its leaving is
  // watched from before the hide, as a compositor may draw it at once.
  if (NativeWindow handle = windows.native_handle(snip_window); handle != 0)
    app.platform().screen.watch_unmap(handle);
  give_focus_back(app);
  hide_window(app, snip_window);
  app.spawn_thread([&app, area] { capture_snip(app, area); });
}

void capture_snip(App& app, Rect area) {
  app.platform().clock.sleep_for(kCaptureDelay, app.life_token());
  DesktopQueries& desktop = app.platform().desktop;
  auto monitors = app.platform().main_loop.invoke([&desktop] { return desktop.monitors(); });
  const NativeWindow snip_window = app.platform().main_loop.invoke(
      [&app] { return ProgramWindows(app).native_handle(WindowId::Snip); });
  auto image = snip_image(app.platform().screen, area,
                          monitors ? *monitors : std::vector<Monitor>{}, snip_window);
  if (!image) {
    std::fputs(("snip failed: " + image.error() + "\n").c_str(), stderr);
    // The image the menu would have sent is no image of the screen: the user learns why nothing
    // happens, as a capture without text tells them.
    if (unreadable_screen(image.error()))
      report_no_text(app, Mode::Summary, kUnreadableScreenTitle, kUnreadableScreenMessage);
    return;
  }
  start_menu_session(app.state().menu_session, MenuOpening::Snip, std::move(*image));
  show_mode_menu(app, std::nullopt, std::nullopt);
}

}  // namespace velorin
