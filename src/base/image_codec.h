#pragma once
// Plain RGBA images and their PNG form. Images from outside (the clipboard, other programs) are
// checked against one size cap before any pixel memory is allocated.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velorin {

// 8-bit samples in the order red, green, blue, alpha; rows top to bottom, each width × 4 bytes
// with no gap, so `pixels` holds exactly width × height × 4 bytes.
struct RgbaImage {
  std::vector<uint8_t> pixels;
  size_t width = 0;
  size_t height = 0;
  bool operator==(const RgbaImage&) const = default;
};

// The largest image taken from outside: 16384 pixels a side and 2^25 pixels in all (128 MiB of
// RGBA), more than any screen in use.
inline constexpr uint64_t kMaxImageSide = 16384;
inline constexpr uint64_t kMaxImagePixels = uint64_t{1} << 25;

// Both sides at least 1 and within the caps above.
bool image_size_allowed(uint64_t width, uint64_t height);
// The size is allowed and the buffer holds exactly width × height × 4 bytes.
bool is_well_formed(const RgbaImage& image);

// Any PNG (every colour type and bit depth) as 8-bit RGBA. Nothing when the bytes are not a
// PNG, are damaged, or the header claims a size beyond the caps (checked before decoding).
std::optional<RgbaImage> decode_png(std::string_view bytes);
// 8-bit RGBA (colour type 6), not interlaced. Nothing for an image that is not well formed.
std::optional<std::string> encode_png(const RgbaImage& image);

}  // namespace velorin
