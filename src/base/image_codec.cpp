#include "base/image_codec.h"

#include <climits>
#include <cstring>

// stb is compiled here, once, for PNG only and with file access left out: the decoder is reached
// by bytes from other programs, so it carries no more formats than the program needs. Its
// functions stay private to this file.
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#define STBI_MAX_DIMENSIONS 16384
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#define STBI_WRITE_NO_STDIO
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#pragma GCC diagnostic ignored "-Wtype-limits"
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

namespace velorin {
namespace {

static_assert(STBI_MAX_DIMENSIONS == kMaxImageSide);

uint32_t read_be32(const unsigned char* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

// The size a PNG claims in its IHDR chunk, which must come first.
bool png_header_size(std::string_view bytes, uint32_t& width, uint32_t& height) {
  static constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (bytes.size() < 8 + 8 + 13) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  if (std::memcmp(p, kSignature, 8) != 0) return false;
  if (read_be32(p + 8) != 13 || std::memcmp(p + 12, "IHDR", 4) != 0) return false;
  width = read_be32(p + 16);
  height = read_be32(p + 20);
  return true;
}

void append_to_string(void* context, void* data, int size) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data),
                                             static_cast<size_t>(size));
}

}  // namespace

bool image_size_allowed(uint64_t width, uint64_t height) {
  if (width == 0 || height == 0) return false;
  if (width > kMaxImageSide || height > kMaxImageSide) return false;
  return width * height <= kMaxImagePixels;  // both ≤ 2^14: no overflow
}

bool is_well_formed(const RgbaImage& image) {
  return image_size_allowed(image.width, image.height) &&
         image.pixels.size() == image.width * image.height * 4;
}

std::optional<RgbaImage> decode_png(std::string_view bytes) {
  uint32_t width = 0, height = 0;
  if (!png_header_size(bytes, width, height) || !image_size_allowed(width, height)) return {};
  if (bytes.size() > INT_MAX) return {};
  int w = 0, h = 0, channels = 0;
  stbi_uc* decoded =
      stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()),
                            static_cast<int>(bytes.size()), &w, &h, &channels, STBI_rgb_alpha);
  if (!decoded) return {};
  std::optional<RgbaImage> image;
  if (static_cast<uint32_t>(w) == width && static_cast<uint32_t>(h) == height) {
    const size_t size = size_t{width} * height * 4;
    image = RgbaImage{std::vector<uint8_t>(decoded, decoded + size), width, height};
  }
  stbi_image_free(decoded);
  return image;
}

std::optional<std::string> encode_png(const RgbaImage& image) {
  if (!is_well_formed(image)) return {};
  const int w = static_cast<int>(image.width);
  const int h = static_cast<int>(image.height);
  std::string out;
  if (!stbi_write_png_to_func(append_to_string, &out, w, h, 4, image.pixels.data(), w * 4))
    return {};
  return out;
}

}  // namespace velorin
