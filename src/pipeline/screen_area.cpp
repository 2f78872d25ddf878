/*
 * Turns a rectangle of the screen into a base64 PNG. screen_area_image drives the steps: it
 * refuses tiny areas, waits until the picker window is gone, captures, shrinks, encodes.
 * capture_area works with rectangles in one shared screen coordinate system and returns an image
 * of exactly the requested size, black wherever no monitor shows anything. Shrinking goes by
 * repeated halving, and reduced_size predicts the resulting size without touching pixels.
 */
#include "pipeline/screen_area.h"

#include <openssl/evp.h>

#include <algorithm>

#include "base/image_codec.h"

namespace velorin {

// Edges are computed in 64 bits because x + width can pass the 32-bit range. {0,0,100,100} and
// {60,20,100,100} give {60,20,40,80}. Rectangles that only touch count as disjoint and give zero
// width and height, which is what callers test.
Rect intersect(Rect a, Rect b) {
  const int64_t left = std::max<int64_t>(a.x, b.x);
  const int64_t top = std::max<int64_t>(a.y, b.y);
  const int64_t right = std::min<int64_t>(int64_t{a.x} + a.width, int64_t{b.x} + b.width);
  const int64_t bottom = std::min<int64_t>(int64_t{a.y} + a.height, int64_t{b.y} + b.height);
  if (right <= left || bottom <= top)
    return Rect{static_cast<int32_t>(left), static_cast<int32_t>(top), 0, 0};
  return Rect{static_cast<int32_t>(left), static_cast<int32_t>(top),
              static_cast<int32_t>(right - left), static_cast<int32_t>(bottom - top)};
}

namespace {

// Rounds down but never below 1, so a very long, thin image keeps at least one row or column: 5x1
// becomes 2x1.
int32_t halved(int32_t side) {
  return std::max<int32_t>(1, side / 2);
}

}  // namespace

// Must follow the same loop and rounding as reduce(), or the predicted size and the real one drift
// apart.
Size reduced_size(Size size) {
  while (std::max(size.width, size.height) > kLongestImageSide)
    size = Size{halved(size.width), halved(size.height)};
  return size;
}

// Each output pixel is the average of a 2x2 block. With an odd side above 1 the last row or column
// is dropped: width 5 gives 2, made from columns 0 to 3.
RgbImage halve(const RgbImage& in) {
  RgbImage out;
  out.width = halved(in.width);
  out.height = halved(in.height);
  out.pixels.resize(static_cast<size_t>(out.width) * out.height * 3);
  const size_t stride = static_cast<size_t>(in.width) * 3;
  for (int32_t j = 0; j < out.height; ++j) {
    const size_t y0 = static_cast<size_t>(2 * j);
    // The clamp matters when the side is 1: row 0 is then averaged with itself instead of reading
    // past the buffer. x1 does the same for columns.
    const size_t y1 = std::min<size_t>(y0 + 1, in.height - 1);
    const uint8_t* r0 = in.pixels.data() + y0 * stride;
    const uint8_t* r1 = in.pixels.data() + y1 * stride;
    uint8_t* dst = out.pixels.data() + static_cast<size_t>(j) * out.width * 3;
    for (int32_t i = 0; i < out.width; ++i) {
      const size_t x0 = static_cast<size_t>(2 * i) * 3;
      const size_t x1 = std::min<size_t>(2 * i + 1, in.width - 1) * 3;
      for (size_t c = 0; c < 3; ++c) {
        // Four bytes add up to at most 1020, so the sum fits and the quotient stays within 255;
        // 10, 20, 30 and 41 give 101, stored as 25.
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
  // Starts all black, so whatever is not copied below needs no further handling.
  out.pixels.assign(static_cast<size_t>(area.width) * area.height * 3, 0);

  auto bounds = screen.screen_bounds();
  if (!bounds) return fail(bounds.error());
  const Rect on_screen = intersect(area, *bounds);
  // An area wholly off the screen is no error: the black canvas is returned without a capture.
  if (on_screen.width == 0 || on_screen.height == 0) return out;
  auto shot = screen.capture(on_screen);
  if (!shot) return fail(shot.error());
  // The copy loop computes its source offsets from on_screen, so a picture of other dimensions
  // would be read at wrong places or past its end.
  if (shot->width != on_screen.width || shot->height != on_screen.height ||
      shot->rgba.size() != static_cast<size_t>(shot->width) * shot->height * 4)
    return fail("the screen gave an image of another size");

  // Only what a monitor shows is copied; the rest of the root window (between monitors of
  // different sizes) stays black.
  std::vector<Rect> shown;
  // With no monitor list there is nothing to clip by, and the whole captured part is copied.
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
    // Overlapping monitors only write the same pixels twice.
    for (int32_t y = r.y; y < r.y + r.height; ++y) {
      const uint8_t* from = src + (static_cast<size_t>(y - on_screen.y) * on_screen.width +
                                   static_cast<size_t>(r.x - on_screen.x)) *
                                      4;
      // The source offset is relative to on_screen, the target offset to `area`. With area.x = -10
      // and a screen starting at 0, source column 0 lands in output column 10.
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

std::string base64_encode(const std::string& bytes) {
  // Four characters for every three bytes begun, plus one for the NUL that EVP_EncodeBlock writes.
  // Five bytes need 8 + 1; the returned length leaves out the NUL, so the resize cuts it off.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

Result<std::string> screen_area_image(ScreenCapture& screen, Rect area,
                                      const std::vector<Monitor>& monitors, NativeWindow picker) {
  if (area.width < kSmallestAreaSide || area.height < kSmallestAreaSide)
    return fail("per maža sritis");
  // Hiding is asked of the window manager and the server; a fixed pause is no promise that
  // either has carried it out. A picture of the picker helps nobody: better none.
  if (picker != 0 && !screen.wait_until_unmapped(picker, kPickerGoneLimit))
    return fail("the picker did not leave the screen");
  auto pixels = capture_area(screen, area, monitors);
  if (!pixels) return fail(pixels.error());
  // Shrinking comes before encoding, so the PNG encoder only sees an image within
  // kLongestImageSide.
  RgbImage image = reduce(std::move(*pixels));
  auto png = encode_png_rgb(image.pixels, static_cast<size_t>(image.width),
                            static_cast<size_t>(image.height));
  if (!png) return fail("the PNG encoder refused the image");
  return base64_encode(*png);
}

}  // namespace velorin
