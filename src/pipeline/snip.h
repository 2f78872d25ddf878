#pragma once
// The snip: the screen area the user picks with the mouse in the snip window (the window
// labelled "snip"), and everything the code names after it. Its start over the monitor under the
// pointer, the picked rectangle in screen pixels, and that rectangle of the screen as the image a
// run sends (the root window's pixels, black where no monitor shows anything, reduced to at most
// 2000 pixels on its longer side, as a base64 PNG) before the menu opens for it.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "core/windows.h"
#include "platform/geometry.h"
#include "platform/screen_capture.h"

namespace velorin {

class App;

// The screen-area hotkey's handler, the tray's "Screen area…" and the command `start_snip`:
// covers the monitor under the pointer with the snip window and tells its page to start afresh.
void begin_snip(App& app);
// begin_snip for a caller on the main loop (the hotkey, the tray): on a thread of its own, since
// without a compositor the frozen copy of the monitor takes tens of milliseconds to capture and
// encode; on the caller's thread when no thread can be had.
void begin_snip_off_the_loop(App& app);

// The rectangle picked in the snip window's page, in CSS pixels relative to its window, and the
// page's device pixel ratio; and, when the page gives it, the same rectangle in the screen's
// logical pixels, from the pointer's screen positions. A page zoomed by its text size cuts its
// pointer positions to whole CSS pixels (1.25 to 2 screen pixels each), but not their screen
// positions: only those tell the pixels under the drag.
struct PickedArea {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  std::optional<double> dpr = std::nullopt;
  std::optional<double> screen_x = std::nullopt;
  std::optional<double> screen_y = std::nullopt;
  std::optional<double> screen_width = std::nullopt;
  std::optional<double> screen_height = std::nullopt;
};

// A side below this many page pixels is the snip window's cancel.
inline constexpr double kSmallestSnipSideCssPx = 4.0;

// The page's rectangle (CSS pixels, relative to the window) in physical screen pixels: each
// edge scaled and rounded half away from zero, moved by the window's origin, saturated to 32
// bits. The edges, not the origin and the size, so that the area ends where the drag did.
Rect snip_capture_rect(double x, double y, double width, double height, double scale,
                       Position origin);
// The physical pixels one CSS pixel of the snip window's page takes, which a picked rectangle is
// converted by: the page's ratio when it is usable, else the window's scale factor, else 1 (the
// physical pixels of a logical one), times the page zoom (the logical pixels of a CSS one, which
// the ratio does not tell) when it is usable.
double snip_scale(std::optional<double> dpr, std::optional<double> window_scale, double page_zoom);

// The end of a pick in the window `snip_window`: it is hidden, and unless the area is a cancel, the
// area is captured in screen pixels on a thread of its own: the screen rectangle's edges times
// the ratio when the page gave one, else the page's edges times snip_scale from the window's
// origin. Main thread.
void finish_snip(App& app, WindowId snip_window, const PickedArea& area);

// Captures the area and opens the menu for its image; runs on a thread of its own. A failure goes
// to standard error; one of a screen that cannot be read in this session at all is also told in
// the result window, and nothing is sent.
void capture_snip(App& app, Rect area);

inline constexpr const char* kUnreadableScreenTitle = "The screen area cannot be read";
inline constexpr const char* kUnreadableScreenMessage =
    "In this desktop session Velorin sees the screen only through the desktop's screenshot "
    "service, and it gave no picture. Nothing was sent. If the desktop asks whether "
    "applications may take screenshots, allow it and snip again.";

// 8-bit red, green, blue; rows top to bottom, no gap between rows.
struct RgbImage {
  std::vector<uint8_t> pixels;
  int32_t width = 0;
  int32_t height = 0;
};

inline constexpr int32_t kSmallestSnipSideScreenPx = 4;
inline constexpr int32_t kLongestImageSide = 2000;
// How long the snip window is given to leave the screen; a busy desktop takes a while.
inline constexpr Duration kSnipGoneLimit = std::chrono::seconds(3);

// One halving: each side halved and rounded down (an odd last column or row is dropped), but
// never below one pixel; each channel is the floor of the mean of the 2 × 2 block (a side of one
// pixel repeats its only row or column).
RgbImage halve(const RgbImage& image);
// Halved as often as the longer side exceeds 2000.
RgbImage reduce(RgbImage image);

// The area's pixels at the area's own size: what the screen shows where a monitor covers it,
// black elsewhere. An empty monitor list counts the whole screen as shown.
Result<RgbImage> capture_area(ScreenCapture& screen, Rect area,
                              const std::vector<Monitor>& monitors);

// Everything a finished pick needs: the size check, the capture, the reduction, the PNG and its
// base64 text. The failure texts are the ones written after "snip failed: ". `snip_window`, when
// not 0, is the window the area was picked in, already asked to hide (and watched from before, see
// ScreenCapture::watch_unmap): the screen is read only once the snip window has left it, so the
// image never shows the snip window.
Result<std::string> snip_image(ScreenCapture& screen, Rect area,
                               const std::vector<Monitor>& monitors, NativeWindow snip_window = 0);

}  // namespace velorin
