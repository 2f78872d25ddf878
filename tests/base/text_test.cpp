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

TEST(FirstCodePoints, NeverCutsACharacter) {
  struct Case {
    std::string text;
    size_t n;
    std::string want;
  };
  const Case cases[] = {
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
  for (const Case& c : cases)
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

}  // namespace
}  // namespace velorin
