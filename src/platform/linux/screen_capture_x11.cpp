#include "platform/linux/screen_capture_x11.h"

#include <algorithm>
#include <bit>

#include "platform/linux/x11_error_trap.h"
#include "platform/linux/x11_include.h"

namespace velorin {
namespace {

// A channel's value scaled to 8 bits, from the pixel and its mask in the visual.
uint8_t channel(unsigned long pixel, unsigned long mask) {
  if (mask == 0) return 0;
  const int shift = std::countr_zero(mask);
  const int bits = std::popcount(mask);
  unsigned long value = (pixel & mask) >> shift;
  if (bits >= 8) return static_cast<uint8_t>(value >> (bits - 8));
  const unsigned long max = (1ul << bits) - 1;
  return static_cast<uint8_t>(value * 255 / max);
}

}  // namespace

Rect clamp_to_screen(Rect area, Rect screen) {
  const int64_t left = std::max<int64_t>(area.x, screen.x);
  const int64_t top = std::max<int64_t>(area.y, screen.y);
  const int64_t right =
      std::min<int64_t>(int64_t{area.x} + area.width, int64_t{screen.x} + screen.width);
  const int64_t bottom =
      std::min<int64_t>(int64_t{area.y} + area.height, int64_t{screen.y} + screen.height);
  if (right <= left || bottom <= top)
    return Rect{static_cast<int32_t>(left), static_cast<int32_t>(top), 0, 0};
  return Rect{static_cast<int32_t>(left), static_cast<int32_t>(top),
              static_cast<int32_t>(right - left), static_cast<int32_t>(bottom - top)};
}

X11ScreenCapture::~X11ScreenCapture() {
  if (display_) XCloseDisplay(display_);
}

bool X11ScreenCapture::connect() {
  if (!tried_) {
    tried_ = true;
    display_ = XOpenDisplay(nullptr);
  }
  return display_ != nullptr;
}

Result<Rect> X11ScreenCapture::screen_bounds() {
  std::lock_guard lock(mutex_);
  if (!connect()) return fail("no X display to capture");
  const int screen = DefaultScreen(display_);
  return Rect{0, 0, DisplayWidth(display_, screen), DisplayHeight(display_, screen)};
}

Result<Image> X11ScreenCapture::capture(Rect area) {
  std::lock_guard lock(mutex_);
  if (!connect()) return fail("no X display to capture");
  const int screen = DefaultScreen(display_);
  const Rect clamped = clamp_to_screen(
      area, Rect{0, 0, DisplayWidth(display_, screen), DisplayHeight(display_, screen)});
  if (clamped.width == 0 || clamped.height == 0) return fail("the area lies off the screen");

  XImage* image = nullptr;
  {
    X11ErrorTrap trap(display_);
    image = XGetImage(display_, DefaultRootWindow(display_), clamped.x, clamped.y,
                      static_cast<unsigned>(clamped.width), static_cast<unsigned>(clamped.height),
                      AllPlanes, ZPixmap);
    trap.sync();
  }
  if (!image) return fail("the screen could not be read");

  Image out;
  out.width = clamped.width;
  out.height = clamped.height;
  out.rgba.resize(static_cast<size_t>(out.width) * out.height * 4);
  auto* dst = reinterpret_cast<uint8_t*>(out.rgba.data());
  const bool common = image->bits_per_pixel == 32 && image->byte_order == LSBFirst &&
                      image->red_mask == 0xff0000 && image->green_mask == 0xff00 &&
                      image->blue_mask == 0xff;
  for (int y = 0; y < out.height; ++y) {
    const auto* row = reinterpret_cast<const uint8_t*>(image->data) +
                      static_cast<size_t>(y) * image->bytes_per_line;
    for (int x = 0; x < out.width; ++x, dst += 4) {
      if (common) {
        // Bytes blue, green, red, unused.
        dst[0] = row[x * 4 + 2];
        dst[1] = row[x * 4 + 1];
        dst[2] = row[x * 4];
      } else {
        const unsigned long pixel = XGetPixel(image, x, y);
        dst[0] = channel(pixel, image->red_mask);
        dst[1] = channel(pixel, image->green_mask);
        dst[2] = channel(pixel, image->blue_mask);
      }
      dst[3] = 255;
    }
  }
  XDestroyImage(image);
  return out;
}

}  // namespace velorin
