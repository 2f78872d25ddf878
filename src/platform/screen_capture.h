#pragma once
// Pixels of the screen.
#include <cstdint>
#include <string>

#include "base/result.h"
#include "platform/geometry.h"

namespace velorin {

struct Image {
  int32_t width = 0;
  int32_t height = 0;
  std::string rgba;  // width * height * 4 bytes, rows top to bottom
};

class ScreenCapture {
 public:
  virtual ~ScreenCapture() = default;
  // The rectangle in physical screen pixels, clamped by the caller to the screen.
  virtual Result<Image> capture(Rect area) = 0;
  virtual Result<Rect> screen_bounds() = 0;
  // Whether a compositor draws the screen, so that a translucent window shows what lies below.
  virtual bool composited() = 0;
};

}  // namespace velorin
