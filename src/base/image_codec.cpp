#include "base/image_codec.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>

// PNG from outside (another program's clipboard) is read with libpng, which checks every chunk's
// length against the bytes there before it allocates, and is told the program's caps. stb is
// compiled here only to write the program's own images, with file access left out; its
// functions stay private to this file.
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
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

namespace velorin {
namespace {

// The most memory one ancillary chunk (a text or colour profile, decompressed) may take.
constexpr png_alloc_size_t kMaxPngChunkBytes = 4u << 20;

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

// Every chunk up to IEND lies whole within the bytes: libpng sizes a chunk's buffer from its
// claimed length before reading it, so a few bytes could otherwise reserve 2 GiB.
bool png_chunks_fit(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t at = 8;
  while (bytes.size() - at >= 12) {
    const uint64_t length = read_be32(p + at);
    if (length > bytes.size() - at - 12) return false;
    const bool end = std::memcmp(p + at + 4, "IEND", 4) == 0;
    at += 12 + length;
    if (end) return true;
  }
  return at == bytes.size();
}

struct PngSource {
  const unsigned char* data;
  size_t size;
  size_t offset;
};

void read_from_source(png_structp png, png_bytep out, size_t length) {
  auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
  if (length > source->size - source->offset) png_error(png, "truncated");
  std::memcpy(out, source->data + source->offset, length);
  source->offset += length;
}

// Damaged input is an ordinary outcome here: no messages on standard error.
[[noreturn]] void on_png_error(png_structp png, png_const_charp) {
  png_longjmp(png, 1);
}
void on_png_warning(png_structp, png_const_charp) {}

struct PngReadGuard {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~PngReadGuard() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

// libpng reports errors by a long jump back here: only the objects made before setjmp (the
// guard, the image and its row table) live across it, and their destructors run on return.
bool read_png_rgba(const PngSource& bytes, RgbaImage& image, std::vector<png_bytep>& rows) {
  PngReadGuard guard;
  guard.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, on_png_error, on_png_warning);
  if (!guard.png) return false;
  guard.info = png_create_info_struct(guard.png);
  if (!guard.info) return false;
  PngSource source = bytes;
  png_structp png = guard.png;
  png_infop info = guard.info;
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_user_limits(png, kMaxImageSide, kMaxImageSide);
  png_set_chunk_malloc_max(png, kMaxPngChunkBytes);
  png_set_read_fn(png, &source, read_from_source);
  png_read_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  if (!image_size_allowed(width, height)) return false;
  const int colour_type = png_get_color_type(png, info);
  // Every colour type and depth to 8-bit RGBA: palettes and low depths expanded, a
  // transparent colour made alpha, 16-bit samples cut to their high byte, grey copied to
  // red, green and blue, and opaque alpha added where there is none.
  png_set_expand(png);
  png_set_strip_16(png);
  if (!(colour_type & PNG_COLOR_MASK_COLOR)) png_set_gray_to_rgb(png);
  if (!(colour_type & PNG_COLOR_MASK_ALPHA) && !png_get_valid(png, info, PNG_INFO_tRNS))
    png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != size_t{width} * 4) return false;
  image.width = width;
  image.height = height;
  image.pixels.resize(size_t{width} * height * 4);
  rows.resize(height);
  for (size_t y = 0; y < height; ++y) rows[y] = image.pixels.data() + y * width * 4;
  png_read_image(png, rows.data());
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
  if (!png_chunks_fit(bytes)) return {};
  const PngSource source{reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), 0};
  RgbaImage image;
  std::vector<png_bytep> rows;
  if (!read_png_rgba(source, image, rows)) return {};
  if (image.width != width || image.height != height) return {};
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

std::optional<std::string> encode_png_rgb(const std::vector<uint8_t>& rgb, size_t width,
                                          size_t height) {
  if (!image_size_allowed(width, height) || rgb.size() != width * height * 3) return {};
  const int w = static_cast<int>(width);
  std::string out;
  if (!stbi_write_png_to_func(append_to_string, &out, w, static_cast<int>(height), 3, rgb.data(),
                              w * 3))
    return {};
  return out;
}

std::optional<std::string> encode_jpeg_rgb(const std::vector<uint8_t>& rgb, size_t width,
                                           size_t height, int quality) {
  if (!image_size_allowed(width, height) || rgb.size() != width * height * 3) return {};
  std::string out;
  if (!stbi_write_jpg_to_func(append_to_string, &out, static_cast<int>(width),
                              static_cast<int>(height), 3, rgb.data(), std::clamp(quality, 1, 100)))
    return {};
  return out;
}

}  // namespace velorin
