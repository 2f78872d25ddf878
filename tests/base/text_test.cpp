#include "base/text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace velorin {
namespace {

TEST(UnicodeBlank, WhiteSpacePropertyOnly) {
  EXPECT_TRUE(is_unicode_blank(""));
  EXPECT_TRUE(
      is_unicode_blank(" \t\n\v\f\r\u0085\u00a0\u1680\u2000\u200a\u2028\u2029"
                       "\u202f\u205f\u3000"));
  EXPECT_FALSE(is_unicode_blank("\u200b"));  // zero-width space lacks the property
  EXPECT_FALSE(is_unicode_blank(" x "));
  EXPECT_FALSE(is_unicode_blank(std::string(" \xa0 ", 3)));     // a stray byte is not a space
  EXPECT_FALSE(is_unicode_blank(std::string(" \xe3\x80", 3)));  // cut short
}

// A text cut at `n` (characters or bytes), and what is left.
struct CutCase {
  std::string text;
  size_t n;
  std::string want;
};

TEST(FirstCodePoints, NeverCutsACharacter) {
  const CutCase cases[] = {
      {"abc", 2, "ab"},
      {"abc", 5, "abc"},
      {"abc", 0, ""},
      {"\u00e9\u4e2d\U0001F600x", 3, "\u00e9\u4e2d\U0001F600"},
      {"\U0001F600\U0001F600", 1, "\U0001F600"},
      {std::string("\xff\xfe\u00e9", 4), 2,
       std::string("\xff\xfe", 2)},  // stray bytes count one each
      {std::string("a\xe3\x80", 3), 2,
       std::string("a\xe3", 2)},  // cut short: its bytes count alone
  };
  for (const CutCase& c : cases)
    EXPECT_EQ(first_code_points(c.text, c.n), c.want) << c.text << " " << c.n;
}

TEST(AppendUtf8, EncodesEachLengthAndDecodesBack) {
  for (char32_t c : {char32_t{0x41}, char32_t{0x7F}, char32_t{0x80}, char32_t{0xE9},
                     char32_t{0x7FF}, char32_t{0x800}, char32_t{0x4E2D}, char32_t{0xFFFD},
                     char32_t{0xFFFF}, char32_t{0x10000}, char32_t{0x1F600}, char32_t{0x10FFFF}}) {
    std::string out = "x";
    append_utf8(out, c);
    const size_t want_size = c < 0x80 ? 2 : c < 0x800 ? 3 : c < 0x10000 ? 4 : 5;
    ASSERT_EQ(out.size(), want_size) << std::hex << static_cast<uint32_t>(c);
    size_t i = 1;
    char32_t back = 0;
    ASSERT_TRUE(next_code_point(out, i, back)) << std::hex << static_cast<uint32_t>(c);
    EXPECT_EQ(back, c);
    EXPECT_EQ(i, out.size());
  }
  std::string out;
  append_utf8(out, 0x4E2D);
  EXPECT_EQ(out, "\u4e2d");
}

TEST(Utf8Prefix, CutsBeforeASequenceItWouldSplit) {
  const CutCase cases[] = {
      {"abc", 5, "abc"},
      {"abc", 2, "ab"},
      {"abc", 0, ""},
      {"a\u00e9", 2, "a"},                        // the cut falls inside a two-byte sequence
      {"a\u00e9", 3, "a\u00e9"},                  // it ends exactly where the sequence does
      {"\u4e2d\u4e2d", 4, "\u4e2d"},              // one byte of the second three-byte sequence
      {"\u4e2d\u4e2d", 5, "\u4e2d"},              // two of its bytes
      {"x\U0001F600y", 4, "x"},                   // three bytes of a four-byte sequence
      {"x\U0001F600y", 5, "x\U0001F600"},         //
      {std::string("ab\x80\x80\x80\x80z", 7), 5,  // a run of stray continuation bytes
       std::string("ab\x80\x80\x80", 5)},
  };
  for (const CutCase& c : cases)
    EXPECT_EQ(utf8_prefix(c.text, c.n), c.want) << c.text << " " << c.n;
}

TEST(DecodeUtf8, ScalarValuesWithEachInvalidByteReplaced) {
  EXPECT_EQ(decode_utf8("a\u00e9\u4e2d\U0001F600"), U"a\u00e9\u4e2d\U0001F600");
  EXPECT_EQ(decode_utf8(""), U"");
  EXPECT_EQ(decode_utf8(std::string("a\xff"
                                    "b",
                                    3)),
            U"a\uFFFDb");
  EXPECT_EQ(decode_utf8(std::string("\xe3\x80"
                                    "b",
                                    3)),
            U"\uFFFD\uFFFDb");                                                    // cut short
  EXPECT_EQ(decode_utf8(std::string("\xc0\xaf", 2)), U"\uFFFD\uFFFD");            // overlong
  EXPECT_EQ(decode_utf8(std::string("\xed\xa0\x80", 3)), U"\uFFFD\uFFFD\uFFFD");  // surrogate
  const std::string text = "Ąžuolas \u03a3\U0001F600 \u4e2d";
  EXPECT_EQ(encode_utf8(decode_utf8(text)), text);
}

TEST(TrimUnicodeSpace, BothEndsOfScalarValues) {
  EXPECT_EQ(trim_unicode_space(std::u32string_view(U"\u3000 a b\u00a0\n")), U"a b");
  EXPECT_EQ(trim_unicode_space(std::u32string_view(U" \u2028 ")), U"");
  EXPECT_EQ(trim_unicode_space(std::u32string_view(U"\u200bx\u200b")), U"\u200bx\u200b");
}

}  // namespace
}  // namespace velorin
