/*
 * Checks the conversion between RGBA images and Windows bitmaps held in memory, and the wrapping
 * of such bitmaps into BMP files. Small helpers read and write little-endian fields in plain
 * strings, so a test can build a header and its pixels by hand or patch the encoder's output at a
 * fixed offset. Encoder output is compared with literal offsets and bytes, and hand-built bitmaps
 * are decoded on their own, so a mistake shared by encoder and decoder cannot hide in a round
 * trip. Refusal shows as an empty optional.
 */
#include "base/dib.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

namespace velorin {
namespace {

// The cast to uint8_t comes first because char may be signed: a byte 0xFF would otherwise widen to
// 0xFFFFFFFF and swamp the other three. The caller must make sure four bytes exist at the offset.
uint32_t le32(const std::string& s, size_t at) {
  return uint32_t{static_cast<uint8_t>(s[at])} | uint32_t{static_cast<uint8_t>(s[at + 1])} << 8 |
         uint32_t{static_cast<uint8_t>(s[at + 2])} << 16 |
         uint32_t{static_cast<uint8_t>(s[at + 3])} << 24;
}

// Overwrites four bytes in place, lowest first, so 0xF800 is stored as 00 F8 00 00. The string
// must already reach past them, since nothing here grows it.
void put32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

void put16(std::string& s, size_t at, uint16_t v) {
  s[at] = static_cast<char>(v & 0xFF);
  s[at + 1] = static_cast<char>(v >> 8);
}

// A BITMAPINFOHEADER (40 bytes) for hand-built bitmaps.
std::string info_header(int32_t width, int32_t height, uint16_t bits, uint32_t compression,
                        uint32_t colours_used = 0) {
  // Zero filling settles the fields not set below: image size, both resolutions and the count of
  // important colours.
  std::string h(40, '\0');
  put32(h, 0, 40);
  // The cast keeps the two's complement bits, so a height of -2 is stored as FE FF FF FF and reads
  // back as a negative, top-down height.
  put32(h, 4, static_cast<uint32_t>(width));
  put32(h, 8, static_cast<uint32_t>(height));
  put16(h, 12, 1);
  put16(h, 14, bits);
  put32(h, 16, compression);
  put32(h, 32, colours_used);
  return h;
}

// Takes ints so that values above 127 can be listed without a cast at each one; only the low byte
// of each is kept.
std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s += static_cast<char>(b);
  return s;
}

RgbaImage image_2x2() {
  // Top row: red (opaque), green (half); bottom row: blue (clear), white (opaque).
  return RgbaImage{{255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 255, 255, 255, 255}, 2, 2};
}

TEST(Dib, V5EncodingHasTheHeaderFieldsAndBottomUpBgraRows) {
  const std::optional<std::string> dib = encode_dib_v5(image_2x2());
  ASSERT_TRUE(dib);
  // 124 header bytes and 16 pixel bytes make 140. Asserting this first keeps the fixed-offset
  // reads below inside the string.
  ASSERT_EQ(dib->size(), 124u + 2 * 2 * 4);
  EXPECT_EQ(le32(*dib, 0), 124u);
  EXPECT_EQ(le32(*dib, 4), 2u);
  EXPECT_EQ(le32(*dib, 8), 2u);               // positive: bottom-up
  // Two 16-bit fields read at once: planes in the low half and bit count in the high half,
  // together 0x00200001.
  EXPECT_EQ(le32(*dib, 12), 1u | 32u << 16);  // planes, bit count
  EXPECT_EQ(le32(*dib, 16), 3u);              // BI_BITFIELDS
  // Size of the pixel data in bytes: 2 * 2 * 4.
  EXPECT_EQ(le32(*dib, 20), 16u);
  for (size_t at : {24u, 28u, 32u, 36u}) EXPECT_EQ(le32(*dib, at), 0u) << at;
  // The red, green, blue and alpha masks. Blue has the lowest bits, so in little-endian memory
  // each pixel starts with its blue byte.
  EXPECT_EQ(le32(*dib, 40), 0x00FF0000u);
  EXPECT_EQ(le32(*dib, 44), 0x0000FF00u);
  EXPECT_EQ(le32(*dib, 48), 0x000000FFu);
  EXPECT_EQ(le32(*dib, 52), 0xFF000000u);
  EXPECT_EQ(le32(*dib, 56), 0x73524742u);  // LCS_sRGB
  // Colour endpoints and gamma fill bytes 60 to 107; they carry no meaning once the colour space
  // is sRGB.
  for (size_t at = 60; at < 108; at += 4) EXPECT_EQ(le32(*dib, at), 0u) << at;
  EXPECT_EQ(le32(*dib, 108), 4u);  // LCS_GM_IMAGES
  for (size_t at : {112u, 116u, 120u}) EXPECT_EQ(le32(*dib, at), 0u) << at;
  // The image's bottom row comes first, each pixel as blue, green, red, alpha.
  EXPECT_EQ(dib->substr(124), bytes({255, 0, 0, 0, 255, 255, 255, 255,  //
                                     0, 0, 255, 255, 0, 255, 0, 128}));
}

// The fully clear image matters because a plain 32-bit bitmap with all fourth bytes zero is read
// as opaque. Here the header declares an alpha mask, so the zeros must stay. A failed decode gives
// an empty optional, which compares unequal to the image.
TEST(Dib, V5RoundTripKeepsEveryPixelAndAlphaEvenWhenAllTransparent) {
  EXPECT_EQ(decode_dib(*encode_dib_v5(image_2x2())), image_2x2());
  const RgbaImage clear{{10, 20, 30, 0, 40, 50, 60, 0, 70, 80, 90, 0}, 3, 1};
  EXPECT_EQ(decode_dib(*encode_dib_v5(clear)), clear);
}

TEST(Dib, EncoderRefusesImagesThatAreNotWellFormed) {
  EXPECT_FALSE(encode_dib_v5(RgbaImage{{1, 2, 3}, 1, 1}));
  EXPECT_FALSE(encode_dib_v5(RgbaImage{{}, 0, 0}));
  // The buffer has the right length for 16385 by 1, so only the side length can cause the refusal.
  EXPECT_FALSE(encode_dib_v5(RgbaImage{std::vector<uint8_t>(4 * 16385), 16385, 1}));
}

struct VariantCase {
  const char* name;
  std::string dib;
  RgbaImage expected;
};

TEST(Dib, DecodesTheCommonVariants) {
  // Grows the 40-byte header to 108 bytes and rewrites its size field to match. The masks then lie
  // inside the header at 40, 44 and 48, and the pixels follow at 108 with no separate mask block.
  std::string v4_565 = info_header(2, 1, 16, 3);
  v4_565.resize(108, '\0');
  put32(v4_565, 0, 108);
  put32(v4_565, 40, 0xF800);
  put32(v4_565, 44, 0x07E0);
  put32(v4_565, 48, 0x001F);

  // Packed samples are widened to the full 0 to 255 range: 0x7C1F in 5-5-5 has red 31, green 0,
  // blue 31 and gives 255, 0, 255. Palette entries are stored blue, green, red, unused. A colour
  // count of zero means the full palette for the depth, two entries at 1 bit, where 0b10100000
  // picks entries 1, 0, 1 from the highest bit down.
  const VariantCase cases[] = {
      {"24 bits, bottom-up, rows padded to 4 bytes",
       info_header(3, 2, 24, 0) + bytes({1,  2,  3,  4,  5,  6,  7,  8,  9,  0, 0, 0,  //
                                         11, 12, 13, 14, 15, 16, 17, 18, 19, 0, 0, 0}),
       {{13, 12, 11, 255, 16, 15, 14, 255, 19, 18, 17, 255,  //
         3,  2,  1,  255, 6,  5,  4,  255, 9,  8,  7,  255},
        3,
        2}},
      {"32 bits plain with the fourth byte unused: opaque",
       info_header(1, 1, 32, 0) + bytes({10, 20, 30, 0}),
       {{30, 20, 10, 255}, 1, 1}},
      {"32 bits plain with the fourth byte set: kept as alpha",
       info_header(2, 1, 32, 0) + bytes({10, 20, 30, 0, 40, 50, 60, 77}),
       {{30, 20, 10, 0, 60, 50, 40, 77}, 2, 1}},
      {"top-down rows (negative height)",
       info_header(1, -2, 24, 0) + bytes({1, 2, 3, 0, 4, 5, 6, 0}),
       {{3, 2, 1, 255, 6, 5, 4, 255}, 1, 2}},
      {"8-bit palette of two colours, an index beyond it is black",
       info_header(3, 1, 8, 0, 2) + bytes({1, 2, 3, 0, 4, 5, 6, 0}) + bytes({1, 0, 9, 0}),
       {{6, 5, 4, 255, 3, 2, 1, 255, 0, 0, 0, 255}, 3, 1}},
      {"1-bit palette",
       info_header(3, 1, 1, 0) + bytes({0, 0, 0, 0, 255, 255, 255, 0}) +
           bytes({0b10100000, 0, 0, 0}),
       {{255, 255, 255, 255, 0, 0, 0, 255, 255, 255, 255, 255}, 3, 1}},
      {"4-bit palette",
       info_header(2, 1, 4, 0, 2) + bytes({0, 0, 0, 0, 0, 0, 200, 0}) + bytes({0x10, 0, 0, 0}),
       {{200, 0, 0, 255, 0, 0, 0, 255}, 2, 1}},
      {"16 bits plain (5-5-5)",
       info_header(1, 1, 16, 0) + bytes({0x1F, 0x7C, 0, 0}),
       {{255, 0, 255, 255}, 1, 1}},
      {"16 bits with masks after a 40-byte header (5-6-5)",
       info_header(1, 1, 16, 3) + bytes({0, 0xF8, 0, 0, 0xE0, 0x07, 0, 0, 0x1F, 0, 0, 0}) +
           bytes({0xE0, 0x07, 0, 0}),
       {{0, 255, 0, 255}, 1, 1}},
      {"V4 header holding 5-6-5 masks",
       v4_565 + bytes({0x00, 0xF8, 0x1F, 0x00}),
       {{255, 0, 0, 255, 0, 0, 255, 255}, 2, 1}},
  };
  for (const VariantCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<RgbaImage> image = decode_dib(c.dib);
    ASSERT_TRUE(image);
    EXPECT_EQ(*image, c.expected);
  }
}

// One way to spoil a bitmap; the function edits the string in place and may also shorten it.
struct HostileCase {
  const char* name;
  std::function<void(std::string&)> damage;
};

TEST(Dib, HostileHeadersGiveNothing) {
  // A valid 2×2 V5 bitmap, damaged one way per row.
  const std::string valid = *encode_dib_v5(image_2x2());
  // The undamaged bitmap must decode, or the refusals below would prove nothing.
  ASSERT_TRUE(decode_dib(valid));
  // Several rows aim at arithmetic that wraps. A width of 0x40000001 at 32 bits is 2^35 + 32 bits,
  // which cut to 32 bits leaves 32, a row of 4 bytes that would seem to fit. The cut-off palette
  // has a colour count of zero at 8 bits, so 256 entries or 1024 bytes are due and only 100 are
  // there.
  const HostileCase cases[] = {
      {"shorter than any header", [](std::string& d) { d.resize(39); }},
      {"header size of the old core header", [](std::string& d) { put32(d, 0, 12); }},
      {"header size not a known one", [](std::string& d) { put32(d, 0, 64); }},
      {"header size beyond the data", [](std::string& d) { put32(d, 0, 124), d.resize(100); }},
      {"width zero", [](std::string& d) { put32(d, 4, 0); }},
      {"width negative", [](std::string& d) { put32(d, 4, static_cast<uint32_t>(-2)); }},
      {"height zero", [](std::string& d) { put32(d, 8, 0); }},
      {"height the most negative number", [](std::string& d) { put32(d, 8, 0x80000000); }},
      {"huge width", [](std::string& d) { put32(d, 4, 0x7FFFFFFF); }},
      {"huge height, top-down",
       [](std::string& d) { put32(d, 8, static_cast<uint32_t>(-0x7FFFFFFF)); }},
      {"each side allowed, the product beyond the cap",
       [](std::string& d) { put32(d, 4, 16384), put32(d, 8, 16384); }},
      {"width times bits overflowing 32 bits",
       [](std::string& d) { put32(d, 4, 0x40000001), put32(d, 8, 1); }},
      {"two planes", [](std::string& d) { put16(d, 12, 2); }},
      {"bit count zero", [](std::string& d) { put16(d, 14, 0); }},
      {"bit count 64", [](std::string& d) { put16(d, 14, 64); }},
      {"bitfields with 24 bits", [](std::string& d) { put16(d, 14, 24); }},
      {"RLE8", [](std::string& d) { put16(d, 14, 8), put32(d, 16, 1); }},
      {"JPEG pixels", [](std::string& d) { put32(d, 16, 4); }},
      {"PNG pixels", [](std::string& d) { put32(d, 16, 5); }},
      {"CMYK", [](std::string& d) { put32(d, 16, 11); }},
      {"mask with a gap", [](std::string& d) { put32(d, 40, 0x00F0F000); }},
      {"mask beyond 16 bits for 16-bit pixels", [](std::string& d) { put16(d, 14, 16); }},
      {"colour count beyond the depth",
       [](std::string& d) { put16(d, 14, 8), put32(d, 16, 0), put32(d, 32, 257); }},
      {"colour count that would overflow 32 bits",
       [](std::string& d) { put32(d, 32, 0xFFFFFFFF); }},
      {"palette cut off",
       [](std::string& d) { put16(d, 14, 8), put32(d, 16, 0), d.resize(124 + 100); }},
      {"last row one byte short", [](std::string& d) { d.pop_back(); }},
      {"pixels missing", [](std::string& d) { d.resize(124); }},
  };
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each row, so that one kind of damage never masks another.
    std::string dib = valid;
    c.damage(dib);
    EXPECT_FALSE(decode_dib(dib));
  }
}

// Bitfields after a 40-byte header need three 4-byte masks, 12 bytes, and only 8 follow.
TEST(Dib, FortyByteHeaderWithoutRoomForItsMasksGivesNothing) {
  EXPECT_FALSE(decode_dib(info_header(1, 1, 32, 3) + bytes({0, 0, 0xFF, 0, 0, 0xFF, 0, 0})));
}

TEST(Dib, BmpFileWrapsTheBitmapWithThePixelOffset) {
  const std::string dib = *encode_dib_v5(image_2x2());
  const std::optional<std::string> file = bmp_file_from_dib(dib);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->substr(0, 2), "BM");
  EXPECT_EQ(le32(*file, 2), 14u + dib.size());
  EXPECT_EQ(le32(*file, 6), 0u);
  // The offset counts from the start of the file, so it includes the 14-byte file header as well
  // as the bitmap header.
  EXPECT_EQ(le32(*file, 10), 14u + 124u);
  EXPECT_EQ(file->substr(14), dib);
  EXPECT_EQ(dib_from_bmp_file(*file), dib);

  // A palette bitmap: the pixels start after the colour table.
  const std::string palette_dib =
      info_header(1, 1, 8, 0, 2) + bytes({1, 2, 3, 0, 4, 5, 6, 0, 1, 0, 0, 0});
  // Two palette entries of 4 bytes push the pixels to offset 62.
  EXPECT_EQ(le32(*bmp_file_from_dib(palette_dib), 10), 14u + 40u + 8u);
  EXPECT_FALSE(bmp_file_from_dib("too short"));
}

TEST(Dib, BitmapIsTakenOutOfBmpFilesAndDamagedFilesGiveNothing) {
  const std::string dib = info_header(1, 1, 24, 0) + bytes({1, 2, 3, 0});
  const std::string file = *bmp_file_from_dib(dib);

  // Writers may leave a gap before the pixels; the bitmap comes out without it.
  std::string with_gap = file.substr(0, 14 + 40) + "GAP!" + file.substr(14 + 40);
  // Moves the pixel offset from 54 to 58 to match the four inserted bytes.
  put32(with_gap, 10, 14 + 40 + 4);
  EXPECT_EQ(dib_from_bmp_file(with_gap), dib);

  std::string bad_magic = file;
  bad_magic[0] = 'X';
  EXPECT_FALSE(dib_from_bmp_file(bad_magic));
  std::string offset_inside_header = file;
  // Offset 20 lies within the bitmap header, which spans bytes 14 to 53.
  put32(offset_inside_header, 10, 20);
  EXPECT_FALSE(dib_from_bmp_file(offset_inside_header));
  std::string offset_beyond_end = file;
  put32(offset_beyond_end, 10, 0xFFFFFFF0);
  EXPECT_FALSE(dib_from_bmp_file(offset_beyond_end));
  EXPECT_FALSE(dib_from_bmp_file("BM"));
  // Thirty bytes hold the whole file header but only 16 of the 40 bytes of the bitmap header.
  EXPECT_FALSE(dib_from_bmp_file(file.substr(0, 30)));
}

}  // namespace
}  // namespace velorin
