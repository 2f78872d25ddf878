#include "base/image_codec.h"

#include <gtest/gtest.h>

#include "base/png_fixture.h"

namespace velorin {
namespace {

using testing::png_file;
using testing::png_ihdr;
using testing::zlib_stored;

RgbaImage sample_image() {
  RgbaImage image{{}, 3, 2};
  for (size_t i = 0; i < 3 * 2; ++i) {
    image.pixels.insert(image.pixels.end(),
                        {static_cast<uint8_t>(i * 40), static_cast<uint8_t>(255 - i),
                         static_cast<uint8_t>(i * 7), static_cast<uint8_t>(i * 51)});
  }
  return image;
}

TEST(ImageCodec, PngRoundTripKeepsEveryByteAndWritesRgbaWithoutInterlace) {
  const RgbaImage image = sample_image();
  const std::optional<std::string> png = encode_png(image);
  ASSERT_TRUE(png);
  // IHDR: bit depth 8, colour type 6, interlace 0.
  EXPECT_EQ(png->substr(12, 4), "IHDR");
  EXPECT_EQ((*png)[24], 8);
  EXPECT_EQ((*png)[25], 6);
  EXPECT_EQ((*png)[28], 0);
  EXPECT_EQ(decode_png(*png), image);
}

TEST(ImageCodec, EncoderRefusesImagesThatAreNotWellFormed) {
  RgbaImage short_buffer = sample_image();
  short_buffer.pixels.pop_back();
  EXPECT_FALSE(encode_png(short_buffer));
  EXPECT_FALSE(encode_png(RgbaImage{{}, 0, 0}));
  EXPECT_FALSE(encode_png(RgbaImage{std::vector<uint8_t>(4 * 16385), 16385, 1}));
}

struct ColourCase {
  const char* name;
  int bit_depth;
  int colour_type;
  std::string scanline;  // filter byte 0, then one pixel
  std::string extra_chunks;
  std::vector<uint8_t> rgba;
};

TEST(ImageCodec, EveryColourTypeAndDepthBecomesEightBitRgba) {
  const ColourCase cases[] = {
      {"grey 8", 8, 0, std::string("\0\x40", 2), "", {0x40, 0x40, 0x40, 255}},
      {"grey 1", 1, 0, std::string("\0\x80", 2), "", {255, 255, 255, 255}},
      {"rgb 8", 8, 2, std::string("\0\x10\x20\x30", 4), "", {0x10, 0x20, 0x30, 255}},
      {"grey alpha 8", 8, 4, std::string("\0\x40\x80", 3), "", {0x40, 0x40, 0x40, 0x80}},
      {"rgba 16",
       16,
       6,
       std::string("\0\x12\x34\x56\x78\x9a\xbc\xde\xf0", 9),
       "",
       {0x12, 0x56, 0x9a, 0xde}},
      {"palette with transparency",
       8,
       3,
       std::string("\0\x01", 2),
       testing::png_chunk("PLTE", std::string("\x00\x00\x00\xff\x80\x01", 6)) +
           testing::png_chunk("tRNS", std::string("\xff\x20", 2)),
       {0xff, 0x80, 0x01, 0x20}},
  };
  for (const ColourCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string png = png_file(png_ihdr(1, 1, c.bit_depth, c.colour_type),
                                     zlib_stored(c.scanline), c.extra_chunks);
    const std::optional<RgbaImage> image = decode_png(png);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 1u);
    EXPECT_EQ(image->height, 1u);
    EXPECT_EQ(image->pixels, c.rgba);
  }
}

TEST(ImageCodec, DamagedBytesGiveNothing) {
  const std::string good = *encode_png(sample_image());
  EXPECT_TRUE(decode_png(good));
  EXPECT_FALSE(decode_png(""));
  EXPECT_FALSE(decode_png("not a png at all, just some text that is long enough"));
  EXPECT_FALSE(decode_png(good.substr(0, good.size() / 2)));
  std::string bad_signature = good;
  bad_signature[1] = 'Q';
  EXPECT_FALSE(decode_png(bad_signature));
  // The header claims one size, the pixel data holds another.
  EXPECT_FALSE(decode_png(png_file(png_ihdr(2, 2, 8, 0), zlib_stored(std::string(3, '\0')))));
}

TEST(ImageCodec, SizeCapAllowsTheLimitsAndNothingBeyond) {
  EXPECT_TRUE(image_size_allowed(1, 1));
  EXPECT_TRUE(image_size_allowed(16384, 2048));  // 2^25 pixels
  EXPECT_TRUE(image_size_allowed(2048, 16384));
  EXPECT_FALSE(image_size_allowed(16384, 2049));
  EXPECT_FALSE(image_size_allowed(16385, 1));
  EXPECT_FALSE(image_size_allowed(1, 16385));
  EXPECT_FALSE(image_size_allowed(0, 5));
  EXPECT_FALSE(image_size_allowed(5, 0));
  EXPECT_FALSE(image_size_allowed(uint64_t{1} << 32, uint64_t{1} << 32));
}

TEST(ImageCodec, ValidPngBeyondTheCapIsRefusedBeforeDecoding) {
  // Both fit the decoder's own side limit, but the first is twice the pixel cap (256 MiB of
  // pixels): only the header check stands between it and the allocation.
  EXPECT_FALSE(decode_png(testing::png_of_zeros(16384, 4096)));
  EXPECT_FALSE(decode_png(testing::png_of_zeros(16385, 1)));
  // A header claiming a vast size with no pixels behind it.
  EXPECT_FALSE(decode_png(png_file(png_ihdr(0x7FFFFFFF, 0x7FFFFFFF, 8, 6), "")));

  const std::optional<RgbaImage> within = decode_png(testing::png_of_zeros(2048, 2048));
  ASSERT_TRUE(within);
  EXPECT_EQ(within->width, 2048u);
  EXPECT_EQ(within->pixels.size(), 2048u * 2048u * 4u);
}

// Chunks from another program are read against the bytes that are there: an empty IDAT before
// the data is valid PNG, and a chunk claiming more bytes than the file holds is damage, found
// before anything is sized from its claim.
TEST(ImageCodec, ChunkLengthsAreCheckedAgainstTheBytesThere) {
  const std::string signature("\x89PNG\r\n\x1a\n", 8);
  const std::string ihdr = png_ihdr(2, 1, 8, 6);
  const std::string raw("\0\x01\x02\x03\x04\x05\x06\x07\x08", 9);  // filter 0, two pixels
  const std::string split = signature + ihdr + testing::png_chunk("IDAT", "") +
                            testing::png_chunk("IDAT", zlib_stored(raw)) +
                            testing::png_chunk("IEND", "");
  const std::optional<RgbaImage> image = decode_png(split);
  ASSERT_TRUE(image);
  EXPECT_EQ(*image, (RgbaImage{{1, 2, 3, 4, 5, 6, 7, 8}, 2, 1}));

  std::string claims_2_gib = signature + ihdr;
  testing::append_be32(claims_2_gib, 0x7FFFFFF0);
  claims_2_gib += "IDAT";
  claims_2_gib += zlib_stored(raw);
  EXPECT_FALSE(decode_png(claims_2_gib));
}

}  // namespace
}  // namespace velorin
