#pragma once
// Clipboard contents for tests of capture, snapshot and paste-back.
#include <optional>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "base/image_codec.h"
#include "platform/clipboard.h"

namespace velorin::testing {

inline ClipboardData text_data(std::string text) {
  ClipboardData d;
  d.text = std::move(text);
  return d;
}

// A 1x2 image: one opaque pixel over one fully transparent pixel.
inline RgbaImage picture() {
  return RgbaImage{{200, 100, 50, 255, 0, 0, 0, 0}, 1, 2};
}

// The clipboard holding `image` as PNG only.
inline ClipboardData png_data(const RgbaImage& image) {
  ClipboardData d;
  d.png = *encode_png(image);
  return d;
}

// The clipboard holding `text`, or only a picture where there is none.
inline ClipboardData text_or_picture(std::optional<std::string> text) {
  ClipboardData d;
  d.text = std::move(text);
  if (!d.text) d.png = "png bytes";
  return d;
}

// Every form the clipboard can hold, compared one by one so a failure names the form.
inline void expect_content(const ClipboardData& actual, const ClipboardData& expected) {
  EXPECT_EQ(actual.text, expected.text);
  EXPECT_EQ(actual.png, expected.png);
  EXPECT_EQ(actual.dib, expected.dib);
}

}  // namespace velorin::testing
