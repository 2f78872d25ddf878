#pragma once
// Device-independent bitmaps: a bitmap header followed by the pixel rows, as Windows programs put
// them on the clipboard and as a BMP file carries them after its 14-byte file header. Everything
// is read and written as little-endian bytes, so the code is the same on every machine.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/image_codec.h"

namespace velorin {

inline constexpr size_t kDibV5HeaderSize = 124;  // BITMAPV5HEADER
inline constexpr size_t kBmpFileHeaderSize = 14;

// A 124-byte BITMAPV5HEADER with 32-bit BI_BITFIELDS pixels (blue, green, red, alpha; alpha not
// premultiplied), rows bottom-up: exactly 124 + width × height × 4 bytes. Nothing for an image
// that is not well formed.
std::optional<std::string> encode_dib_v5(const RgbaImage& image);

// Uncompressed, bitfield and palette bitmaps of 1, 4, 8, 16, 24 or 32 bits, bottom-up or
// top-down, with a header of 40, 52, 56, 108 or 124 bytes, as RGBA. Every header field, the
// stride and the data size are checked before a pixel is read: compressed pixels (RLE, JPEG,
// PNG), CMYK, a size beyond the image caps, truncated rows or a damaged header give nothing.
std::optional<RgbaImage> decode_dib(std::string_view dib);

// A BMP file for the bitmap: the file header (with the offset of the pixels) and the bitmap.
// Nothing when the bitmap's header cannot be read.
std::optional<std::string> bmp_file_from_dib(std::string_view dib);
// The bitmap inside a BMP file, with any gap between the colour table and the pixels removed.
// Nothing when the file header or the bitmap's header is damaged.
std::optional<std::string> dib_from_bmp_file(std::string_view file);

}  // namespace velorin
