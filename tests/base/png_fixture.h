#pragma once
// Hand-made PNG files for the codec tests: any colour type and bit depth from raw scanlines
// (stored deflate blocks), and large all-zero images compressed with fixed Huffman codes, so a
// test can hold a valid PNG of a size that must be refused.
#include <cstdint>
#include <string>
#include <string_view>

namespace velorin::testing {

inline uint32_t png_crc(std::string_view bytes) {
  uint32_t crc = 0xFFFFFFFF;
  for (unsigned char b : bytes) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
  }
  return ~crc;
}

inline void append_be32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}

inline std::string png_chunk(std::string_view type, std::string_view data) {
  std::string chunk;
  append_be32(chunk, static_cast<uint32_t>(data.size()));
  std::string body(type);
  body.append(data);
  chunk += body;
  append_be32(chunk, png_crc(body));
  return chunk;
}

inline std::string png_ihdr(uint32_t width, uint32_t height, int bit_depth, int colour_type) {
  std::string data;
  append_be32(data, width);
  append_be32(data, height);
  data += static_cast<char>(bit_depth);
  data += static_cast<char>(colour_type);
  data += std::string(3, '\0');  // deflate, adaptive filters, not interlaced
  return png_chunk("IHDR", data);
}

inline std::string png_file(std::string_view ihdr, std::string_view zlib_stream,
                            std::string_view extra_chunks = {}) {
  std::string out("\x89PNG\r\n\x1a\n", 8);
  out.append(ihdr);
  out.append(extra_chunks);
  out += png_chunk("IDAT", zlib_stream);
  out += png_chunk("IEND", "");
  return out;
}

// A zlib stream of stored blocks holding `raw` as it is.
inline std::string zlib_stored(std::string_view raw) {
  std::string out("\x78\x01", 2);
  size_t at = 0;
  do {
    const size_t n = std::min<size_t>(raw.size() - at, 65535);
    const bool last = at + n == raw.size();
    out += static_cast<char>(last ? 1 : 0);
    out += static_cast<char>(n & 0xFF);
    out += static_cast<char>(n >> 8);
    out += static_cast<char>(~n & 0xFF);
    out += static_cast<char>((~n >> 8) & 0xFF);
    out.append(raw.substr(at, n));
    at += n;
  } while (at < raw.size());
  uint32_t a = 1, b = 0;
  for (unsigned char c : raw) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  append_be32(out, b << 16 | a);
  return out;
}

// A zlib stream of `count` zero bytes: one literal, then copies of 258 bytes at distance 1.
inline std::string zlib_zeros(uint64_t count) {
  std::string out("\x78\x01", 2);
  uint32_t bits = 0;
  int used = 0;
  auto put = [&](uint32_t value, int n) {  // LSB first
    bits |= value << used;
    used += n;
    while (used >= 8) {
      out += static_cast<char>(bits & 0xFF);
      bits >>= 8;
      used -= 8;
    }
  };
  auto code = [&](uint32_t c, int n) {  // Huffman codes go most significant bit first
    uint32_t reversed = 0;
    for (int i = 0; i < n; ++i) reversed |= ((c >> i) & 1) << (n - 1 - i);
    put(reversed, n);
  };
  put(1, 1);  // last block
  put(1, 2);  // fixed Huffman codes
  uint64_t left = count;
  if (left > 0) {
    code(0x30, 8);  // literal 0
    --left;
  }
  for (; left >= 258; left -= 258) {
    code(0xC5, 8);  // length 258
    code(0, 5);     // distance 1
  }
  for (; left > 0; --left) code(0x30, 8);
  code(0, 7);  // end of block
  if (used > 0) put(0, 8 - used);
  const uint32_t a = 1, b = static_cast<uint32_t>(count % 65521);
  append_be32(out, b << 16 | a);
  return out;
}

// A fully transparent black RGBA image of the given size.
inline std::string png_of_zeros(uint32_t width, uint32_t height) {
  return png_file(png_ihdr(width, height, 8, 6),
                  zlib_zeros(uint64_t{height} * (1 + uint64_t{width} * 4)));
}

}  // namespace velorin::testing
