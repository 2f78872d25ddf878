#include "base/text.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace velorin
