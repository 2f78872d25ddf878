/*
 * Converts between RGBA images, in-memory bitmaps and BMP files. Each function that reads a bitmap
 * first calls read_layout, which checks the header and works out where the colour table and pixels
 * lie. decode_dib also has it check that the pixel rows are present, and then relies on those
 * offsets while it reads; the two BMP functions check just the header and the colour table's
 * extent. encode_dib_v5 writes one fixed header form directly. Refused input gives an empty
 * optional, and no state is kept between calls.
 */
#include "base/dib.h"

#include <bit>
#include <cstdint>
#include <limits>

namespace velorin {
namespace {

constexpr uint32_t kBiRgb = 0;
constexpr uint32_t kBiBitfields = 3;
constexpr uint32_t kBiAlphaBitfields = 6;
constexpr uint32_t kLcsSrgb = 0x73524742;
constexpr uint32_t kLcsGmImages = 4;

// The casts to uint8_t matter where char is signed: a byte of 0xFF would otherwise widen to -1 and
// set all the higher bits. The caller makes sure that both bytes exist.
uint16_t le16(std::string_view s, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8);
}

uint32_t le32(std::string_view s, size_t at) {
  return uint32_t{static_cast<uint8_t>(s[at])} | uint32_t{static_cast<uint8_t>(s[at + 1])} << 8 |
         uint32_t{static_cast<uint8_t>(s[at + 2])} << 16 |
         uint32_t{static_cast<uint8_t>(s[at + 3])} << 24;
}

void put16(std::string& s, size_t at, uint16_t v) {
  s[at] = static_cast<char>(v & 0xFF);
  s[at + 1] = static_cast<char>(v >> 8);
}

void put32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// One colour channel of a bitfield pixel.
struct Channel {
  uint32_t mask = 0;
  int shift = 0;
  int bits = 0;

  // Accepts one unbroken run of bits within the pixel. 0x03E0 gives shift 5 and 5 bits; 0x0500 is
  // refused, because it shifts down to binary 101 where two set bits must give 11.
  static std::optional<Channel> from_mask(uint32_t mask, int bit_count) {
    Channel c;
    // An absent channel is valid. It must return here, since a zero mask would lead to shifts by
    // 32 below, which are undefined for 32-bit values.
    if (mask == 0) return c;
    // The width is tested first for the same reason: a 32-bit pixel would shift by 32.
    if (bit_count < 32 && (mask >> bit_count) != 0) return {};
    c.mask = mask;
    c.shift = std::countr_zero(mask);
    c.bits = std::popcount(mask);
    if ((mask >> c.shift) != (uint32_t{0xFFFFFFFF} >> (32 - c.bits))) return {};  // contiguous
    return c;
  }

  uint8_t value(uint32_t pixel) const {
    if (mask == 0) return 0;
    const uint32_t v = (pixel & mask) >> shift;
    // Wide channels keep their top 8 bits, so 1023 in 10 bits becomes 255.
    if (bits >= 8) return static_cast<uint8_t>(v >> (bits - 8));
    const uint32_t max = (uint32_t{1} << bits) - 1;
    // Scales to 0..255 with rounding: in 5 bits, 16 gives (4080 + 15) / 31 = 132 and 31 gives 255.
    return static_cast<uint8_t>((v * 255 + max / 2) / max);
  }
};

// Where everything of a bitmap lies, read from its header and checked against its length.
struct Layout {
  uint32_t header_size = 0;
  uint64_t width = 0;
  uint64_t height = 0;
  bool top_down = false;
  uint16_t bit_count = 0;
  uint32_t compression = 0;
  uint64_t palette_entries = 0;
  uint64_t palette_offset = 0;
  uint64_t pixel_offset = 0;
  // Bytes per stored row, padded to a multiple of 4: 3 pixels of 24 bits take 9 bytes and are
  // stored in 12.
  uint64_t stride = 0;
  uint32_t masks[4] = {0, 0, 0, 0};  // red, green, blue, alpha
  // Stays false for an alpha mask of zero, so such pixels are decoded as opaque.
  bool has_alpha_mask = false;
};

// What of a bitmap must be present for it to be read.
enum class Needs : uint8_t { Header, HeaderAndPixels };

// Reads and checks the header, and with HeaderAndPixels that every pixel row is present.
std::optional<Layout> read_layout(std::string_view dib, Needs needs) {
  Layout l;
  // The shortest header accepted; this also covers the fixed fields read below, the last of which
  // ends at byte 36.
  if (dib.size() < 40) return {};
  l.header_size = le32(dib, 0);
  switch (l.header_size) {
    case 40:
    case 52:
    case 56:
    case 108:
    case 124:
      break;
    default:
      return {};
  }
  if (dib.size() < l.header_size) return {};

  const auto width = static_cast<int32_t>(le32(dib, 4));
  const auto height = static_cast<int32_t>(le32(dib, 8));
  if (width <= 0 || height == 0 || height == std::numeric_limits<int32_t>::min()) return {};
  l.width = static_cast<uint64_t>(width);
  // A negative height means that the top row is stored first: -2 becomes height 2 with top_down
  // set.
  l.top_down = height < 0;
  l.height = static_cast<uint64_t>(height < 0 ? -int64_t{height} : int64_t{height});
  if (!image_size_allowed(l.width, l.height)) return {};

  if (le16(dib, 12) != 1) return {};  // planes
  l.bit_count = le16(dib, 14);
  l.compression = le32(dib, 16);
  const uint32_t colours_used = le32(dib, 32);

  uint64_t mask_bytes = 0;
  switch (l.compression) {
    case kBiRgb:
      switch (l.bit_count) {
        case 1:
        case 4:
        case 8:
        case 24:
          break;
        case 16:
          l.masks[0] = 0x7C00;
          l.masks[1] = 0x03E0;
          l.masks[2] = 0x001F;
          break;
        // The alpha mask stays 0 here; decode_dib looks at the fourth byte itself.
        case 32:
          l.masks[0] = 0xFF0000;
          l.masks[1] = 0xFF00;
          l.masks[2] = 0xFF;
          break;
        default:
          return {};
      }
      break;
    case kBiBitfields:
    case kBiAlphaBitfields: {
      if (l.bit_count != 16 && l.bit_count != 32) return {};
      const bool with_alpha = l.compression == kBiAlphaBitfields;
      // A 40-byte header is followed by the masks; longer headers hold them.
      size_t at = 40;
      // The masks start at offset 40 either way, but only after a 40-byte header do they add to
      // the space before the colour table.
      if (l.header_size == 40) {
        mask_bytes = with_alpha ? 16 : 12;
        if (dib.size() < 40 + mask_bytes) return {};
      }
      for (int i = 0; i < 3; ++i) l.masks[i] = le32(dib, at + 4 * i);
      // A 40-byte header has a fourth mask only with kBiAlphaBitfields. A 52-byte header ends
      // after three masks, and from 56 bytes on the fourth is part of the header.
      if (l.header_size == 40 ? with_alpha : l.header_size >= 56) {
        l.masks[3] = le32(dib, at + 12);
        l.has_alpha_mask = l.masks[3] != 0;
      }
      break;
    }
    default:  // RLE, JPEG, PNG and the CMYK forms
      return {};
  }

  if (l.bit_count <= 8) {
    const uint64_t most = uint64_t{1} << l.bit_count;
    if (colours_used > most) return {};
    // Zero means a full table: 16 entries at 4 bits.
    l.palette_entries = colours_used == 0 ? most : colours_used;
  } else {
    // A colour table is allowed here too; it is skipped.
    if (colours_used > 256) return {};
    l.palette_entries = colours_used;
  }
  l.palette_offset = uint64_t{l.header_size} + mask_bytes;
  l.pixel_offset = l.palette_offset + l.palette_entries * 4;
  // Must come before the row check below, whose unsigned subtraction would wrap if the offset lay
  // past the end.
  if (l.pixel_offset > dib.size()) return {};

  // Every term is bounded by the caps above, so none of these can overflow 64 bits.
  l.stride = (l.width * l.bit_count + 31) / 32 * 4;
  if (needs == Needs::HeaderAndPixels && l.stride * l.height > dib.size() - l.pixel_offset)
    return {};
  return l;
}

}  // namespace

std::optional<std::string> encode_dib_v5(const RgbaImage& image) {
  // The size caps this applies also keep the dimensions and byte count within the 32-bit header
  // fields.
  if (!is_well_formed(image)) return {};
  const size_t w = image.width, h = image.height;
  const size_t pixel_bytes = w * h * 4;
  std::string out(kDibV5HeaderSize + pixel_bytes, '\0');
  put32(out, 0, kDibV5HeaderSize);
  put32(out, 4, static_cast<uint32_t>(w));
  put32(out, 8, static_cast<uint32_t>(h));  // positive: bottom-up
  put16(out, 12, 1);
  put16(out, 14, 32);
  put32(out, 16, kBiBitfields);
  put32(out, 20, static_cast<uint32_t>(pixel_bytes));
  // The masks match the byte order written below: red is the third byte of each little-endian
  // pixel, hence 0x00FF0000.
  put32(out, 40, 0x00FF0000);
  put32(out, 44, 0x0000FF00);
  put32(out, 48, 0x000000FF);
  put32(out, 52, 0xFF000000);
  put32(out, 56, kLcsSrgb);
  put32(out, 108, kLcsGmImages);
  // Resolution, colour counts, end points, gamma and the profile stay 0.

  char* dst = out.data() + kDibV5HeaderSize;
  for (size_t row = 0; row < h; ++row) {
    // Rows are written last to first: with h = 3, the first row written is image row 2.
    const uint8_t* src = image.pixels.data() + (h - 1 - row) * w * 4;
    for (size_t x = 0; x < w; ++x, src += 4, dst += 4) {
      dst[0] = static_cast<char>(src[2]);
      dst[1] = static_cast<char>(src[1]);
      dst[2] = static_cast<char>(src[0]);
      dst[3] = static_cast<char>(src[3]);
    }
  }
  return out;
}

std::optional<RgbaImage> decode_dib(std::string_view dib) {
  const std::optional<Layout> found = read_layout(dib, Needs::HeaderAndPixels);
  if (!found) return {};
  const Layout& l = *found;

  Channel channels[4];
  for (int i = 0; i < 4; ++i) {
    // An unusable mask refuses the bitmap before any pixel memory is allocated. Palette and 24-bit
    // bitmaps have zero masks, which pass.
    auto c = Channel::from_mask(l.masks[i], l.bit_count);
    if (!c) return {};
    channels[i] = *c;
  }

  RgbaImage image;
  image.width = l.width;
  image.height = l.height;
  image.pixels.resize(l.width * l.height * 4);
  const auto* base = reinterpret_cast<const uint8_t*>(dib.data());
  const uint8_t* palette = base + l.palette_offset;
  bool any_alpha = false;

  for (uint64_t row = 0; row < l.height; ++row) {
    const uint64_t source_row = l.top_down ? row : l.height - 1 - row;
    const uint8_t* src = base + l.pixel_offset + source_row * l.stride;
    uint8_t* dst = image.pixels.data() + row * l.width * 4;
    for (uint64_t x = 0; x < l.width; ++x, dst += 4) {
      if (l.bit_count <= 8) {
        const uint64_t bit = x * l.bit_count;
        // The leftmost pixel sits in the highest bits of its byte. At 4 bits, x = 2 starts at bit
        // 8 and uses shift 4 in byte 1; x = 3 uses shift 0 in the same byte.
        const unsigned shift = 8 - l.bit_count - static_cast<unsigned>(bit % 8);
        const unsigned index = (src[bit / 8] >> shift) & ((1u << l.bit_count) - 1);
        // A short table can leave indexes without an entry, such as 12 in a table of 10. They
        // become black instead of being read from the bytes after the table.
        if (index < l.palette_entries) {
          const uint8_t* entry = palette + index * 4;  // blue, green, red, reserved
          dst[0] = entry[2];
          dst[1] = entry[1];
          dst[2] = entry[0];
        } else {
          dst[0] = dst[1] = dst[2] = 0;
        }
        dst[3] = 255;
      } else if (l.bit_count == 24) {
        const uint8_t* p = src + x * 3;
        dst[0] = p[2];
        dst[1] = p[1];
        dst[2] = p[0];
        dst[3] = 255;
      } else {
        uint32_t pixel;
        if (l.bit_count == 16) {
          const uint8_t* p = src + x * 2;
          pixel = uint32_t{p[0]} | uint32_t{p[1]} << 8;
        } else {
          const uint8_t* p = src + x * 4;
          pixel =
              uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
        }
        dst[0] = channels[0].value(pixel);
        dst[1] = channels[1].value(pixel);
        dst[2] = channels[2].value(pixel);
        if (l.has_alpha_mask) {
          dst[3] = channels[3].value(pixel);
        } else if (l.compression == kBiRgb && l.bit_count == 32) {
          // The fourth byte of plain 32-bit pixels is formally unused; it counts as alpha only
          // when some pixel sets it.
          dst[3] = static_cast<uint8_t>(pixel >> 24);
          any_alpha = any_alpha || dst[3] != 0;
        } else {
          dst[3] = 255;
        }
      }
    }
  }
  // Has to wait until all rows are read, since even the last pixel may set alpha. Without it, a
  // bitmap whose fourth bytes are all zero would come out fully transparent.
  if (l.compression == kBiRgb && l.bit_count == 32 && !any_alpha) {
    for (size_t i = 3; i < image.pixels.size(); i += 4) image.pixels[i] = 255;
  }
  return image;
}

std::optional<std::string> bmp_file_from_dib(std::string_view dib) {
  const std::optional<Layout> l = read_layout(dib, Needs::Header);
  if (!l) return {};
  const uint64_t file_size = kBmpFileHeaderSize + uint64_t{dib.size()};
  std::string out(kBmpFileHeaderSize, '\0');
  out[0] = 'B';
  out[1] = 'M';
  // The size field has 32 bits; a larger size is written as 0.
  put32(out, 2, file_size > 0xFFFFFFFF ? 0 : static_cast<uint32_t>(file_size));
  // Counted from the start of the file: a 40-byte header with no colour table gives 14 + 40 = 54.
  put32(out, 10, static_cast<uint32_t>(kBmpFileHeaderSize + l->pixel_offset));
  out.append(dib);
  return out;
}

std::optional<std::string> dib_from_bmp_file(std::string_view file) {
  // The length is tested first, so the signature and the offset at byte 10 can be read.
  if (file.size() < kBmpFileHeaderSize || file[0] != 'B' || file[1] != 'M') return {};
  const uint64_t pixels_at = le32(file, 10);
  const std::string_view dib = file.substr(kBmpFileHeaderSize);
  const std::optional<Layout> l = read_layout(dib, Needs::Header);
  if (!l) return {};
  const uint64_t expected = kBmpFileHeaderSize + l->pixel_offset;
  if (pixels_at == expected) return std::string(dib);
  // A smaller offset would point into the header or colour table, and one past the end would make
  // substr throw.
  if (pixels_at < expected || pixels_at > file.size()) return {};
  // With 54 expected and pixels at 70, the 16 bytes between are dropped. Whether all pixel rows
  // are present is not checked here; decode_dib does that.
  std::string out(dib.substr(0, l->pixel_offset));
  out.append(file.substr(pixels_at));
  return out;
}

}  // namespace velorin
