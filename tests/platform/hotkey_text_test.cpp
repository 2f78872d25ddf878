/*
 * Checks parse_hotkey with two tables: texts that must give an exact KeyCombo, and texts that must
 * be refused with an error quoting them. A hotkey is one key and any number of different
 * modifiers, joined by plus signs, with case and surrounding white space ignored.
 */
#include "platform/hotkey_text.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace velorin {
namespace {

TEST(HotkeyGrammar, AcceptsModifiersAndOneKeyInAnyOrderAndCase) {
  // Letters are numbered from 0, so a is 0, f is 5, q is 16 and z is 25; digits and function keys
  // carry their own number. Win, Meta and Super all set super. A lone F is the letter, and leading
  // zeros in a function number do not count, so F05 is 5.
  const std::pair<const char*, KeyCombo> cases[] = {
      {"Ctrl+Space", KeyCombo{.ctrl = true, .key = Key{KeyKind::Space, 0}}},
      {"Ctrl+Alt+Space", KeyCombo{.ctrl = true, .alt = true, .key = Key{KeyKind::Space, 0}}},
      {"Ctrl+Shift+1", KeyCombo{.ctrl = true, .shift = true, .key = Key{KeyKind::Digit, 1}}},
      {" ctrl + SHIFT + 7 ", KeyCombo{.ctrl = true, .shift = true, .key = Key{KeyKind::Digit, 7}}},
      {"space + ctrl", KeyCombo{.ctrl = true, .key = Key{KeyKind::Space, 0}}},
      {"F9", KeyCombo{.key = Key{KeyKind::Function, 9}}},
      {"a", KeyCombo{.key = Key{KeyKind::Letter, 0}}},
      {"Control+Meta+z", KeyCombo{.ctrl = true, .super = true, .key = Key{KeyKind::Letter, 25}}},
      {"Win+F24", KeyCombo{.super = true, .key = Key{KeyKind::Function, 24}}},
      {"Super+Alt+F05", KeyCombo{.alt = true, .super = true, .key = Key{KeyKind::Function, 5}}},
      {"shift+f0000000000000000000001", KeyCombo{.shift = true, .key = Key{KeyKind::Function, 1}}},
      {"Ctrl+0", KeyCombo{.ctrl = true, .key = Key{KeyKind::Digit, 0}}},
      {"Ctrl+F", KeyCombo{.ctrl = true, .key = Key{KeyKind::Letter, 5}}},
      // No-break space, ideographic space, tab and line feed are white space too.
      {"\xC2\xA0"
       "Ctrl\xE3\x80\x80+\tQ\n",
       KeyCombo{.ctrl = true, .key = Key{KeyKind::Letter, 16}}},
  };
  for (const auto& [text, expected] : cases) {
    auto parsed = parse_hotkey(text);
    ASSERT_TRUE(parsed.ok()) << text << ": " << parsed.error();
    EXPECT_EQ(*parsed, expected) << text;
  }
}

TEST(HotkeyGrammar, RefusesEverythingElseRepeatingTheTextUntrimmed) {
  // Ctrl and Control are the same modifier, so naming both is a repeat. F0 and F25 lie just
  // outside the accepted 1 to 24.
  const char* cases[] = {
      "",
      "Ctrl+",
      "+A",
      "Ctrl++A",
      " + ",
      "Ctrl+Control+A",
      "shift+SHIFT+A",
      "Ctrl+A+B",
      "A+Ctrl+1",
      "Ctrl+Shift",
      "Ctrl+Shift+F0",
      "Ctrl+Shift+F25",
      "Ctrl+F1a",
      "Ctrl+F-1",
      "Ctrl+Num1",
      "Ctrl+\xC3\x85",  // Å
      "Ctrl+Tab",
      "Ctrl+Enter",
      "Ctrl+-",
      "Ctrl+\xE2\x80\x8B"
      "A",  // a zero-width space is no white space
      " Ctrl + F25 ",
  };
  for (const char* text : cases) {
    auto parsed = parse_hotkey(text);
    ASSERT_FALSE(parsed.ok()) << text;
    // The text is quoted as given, so the blanks around " Ctrl + F25 " must survive in the
    // message.
    EXPECT_EQ(parsed.error(), std::string("netinkamas klavišas: ") + text);
  }
}

}  // namespace
}  // namespace velorin
