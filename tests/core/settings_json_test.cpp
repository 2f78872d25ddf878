/*
 * Pins down the JSON form of the settings record in both directions. The writer is compared with
 * exact text, and what it wrote goes back through read_settings_json and must equal the record it
 * came from. Reading is then covered by a table of accepted texts, each stated as a change to
 * default_settings(), and by a table of refused ones, matched by a fragment of their message. The
 * last tests cover read_settings_value, which starts from a base record instead of the default
 * one, the index given to a member name, and the skipping of deeply nested unknown values.
 */
#include <gtest/gtest.h>

#include <functional>

#include "core/settings.h"
#include "platform/fake/random.h"

namespace velorin {
namespace {

// The first-start file, byte for byte: every member in order, the two follower modes without
// hotkey, two-space indent, no line break at the end.
constexpr std::string_view kDefaultFile = R"({
  "modes": {
    "santrauka": {
      "enabled": true,
      "hotkey": "Ctrl+Shift+1",
      "place": "window"
    },
    "vienu_sakiniu": {
      "enabled": true,
      "hotkey": "Ctrl+Shift+2",
      "place": "window"
    },
    "faktu_patikra": {
      "enabled": true,
      "hotkey": "Ctrl+Shift+3",
      "place": "window"
    },
    "laisko_analize": {
      "enabled": true,
      "hotkey": "Ctrl+Shift+4",
      "place": "window"
    },
    "atsakymas": {
      "enabled": true,
      "hotkey": null,
      "place": "window"
    },
    "scam": {
      "enabled": true,
      "hotkey": "Ctrl+Shift+6",
      "place": "window"
    },
    "paaiskink": {
      "enabled": true,
      "hotkey": "Ctrl+Shift+7",
      "place": "window"
    },
    "istaisyti": {
      "enabled": true,
      "hotkey": "Ctrl+Shift+8",
      "place": "window"
    },
    "perrasyti": {
      "enabled": true,
      "hotkey": null,
      "place": "window"
    },
    "vertimas": {
      "enabled": true,
      "hotkey": "Ctrl+Shift+0",
      "place": "window"
    }
  },
  "menu_hotkey": "Ctrl+Space",
  "snip_hotkey": "Ctrl+Alt+Space",
  "answer_language": "as_text",
  "model": "gemini-3.5-flash-lite",
  "start_with_windows": true,
  "theme": "light",
  "onboarded": false,
  "generations": 0,
  "coffee_shown": 0,
  "install_id": "00010203-0405-4607-8809-0a0b0c0d0e0f",
  "saved_seconds": 0,
  "saved_synced": 0,
  "saved_anon_synced": 0,
  "rate_asked": 0,
  "rated": false,
  "ask_clipboard": true,
  "auto_update": true,
  "suggest_mode": true,
  "suggest_v2": true,
  "translate_to": "en"
})";

TEST(SettingsJson, DefaultRecordIsWrittenInTheExactForm) {
  fake::FakeRandom random;
  // The exact comparison depends on FakeRandom: normalize_settings gets its randomness from it,
  // and install_id has to come out as in kDefaultFile on every run.
  const Settings settings = normalize_settings(default_settings(), random);
  EXPECT_EQ(write_settings_json(settings), kDefaultFile);

  auto back = read_settings_json(kDefaultFile);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, settings);
}

TEST(SettingsJson, TextsAndUnusualValuesSurviveARoundTrip) {
  Settings s = default_settings();
  // A mode taken out of the map has to stay out. If the reader filled gaps from the default
  // record, the comparison at the end would find Summary again.
  s.modes.erase(Mode::Summary);
  s.modes[Mode::Scam] = ModeSettings{false, std::nullopt, Place::Inline};
  s.modes[Mode::Translate] = ModeSettings{true, "Ctrl+Alt+\"Q\"", Place::Browser};
  // Both \x07 and \x7f end at the space after them, since a C++ hex escape takes every hex digit
  // that follows. Of the two only \x07 is escaped in the output: JSON demands it below 0x20, while
  // 0x7f may stand as a raw byte.
  s.model = "quote \" backslash \\ newline \n tab \t bell \x07 del \x7f slash / \xC5\xBE\xC4\x97";
  s.snip_hotkey = "";
  s.answer_language = AnswerLanguage::En;
  s.theme = Theme::Dark;
  // A double cannot hold every integer above 2^53, so a number carried through one would come back
  // as 18446744073709551616 instead of 18446744073709551615.
  s.generations = UINT64_MAX;
  s.coffee_shown = UINT32_MAX;
  s.rate_asked = 7;
  s.install_id = "not-a-uuid";

  const std::string text = write_settings_json(s);
  // Control characters escaped, everything else written as itself.
  EXPECT_NE(text.find(R"("model": "quote \" backslash \\ newline \n tab \t bell \u0007 del )"
                      "\x7f slash / \xC5\xBE\xC4\x97\""),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\"snip_hotkey\": \"\",\n"), std::string::npos);
  EXPECT_NE(text.find("\"generations\": 18446744073709551615,\n"), std::string::npos);
  EXPECT_NE(text.find("\"scam\": {\n      \"enabled\": false,\n      \"hotkey\": null,\n"
                      "      \"place\": \"inline\"\n    }"),
            std::string::npos);

  auto back = read_settings_json(text);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, s);
}

TEST(SettingsJson, EmptyModesMapIsWrittenAsAnEmptyObject) {
  Settings s = default_settings();
  s.modes.clear();
  // The braces close on the same line, without the line break and indent a filled map gets.
  EXPECT_TRUE(write_settings_json(s).starts_with("{\n  \"modes\": {},\n  \"menu_hotkey\""));
}

struct Accepted {
  // Becomes the suffix of the test's name, so it has to be unique in the table and made of
  // letters, digits and underscores only.
  const char* name;
  std::string_view text;
  std::function<void(Settings&)> expect;  // turns the default record into the expected one
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Accepted; without it a failing case would be printed as raw bytes.
void PrintTo(const Accepted& c, std::ostream* os) {
  *os << c.name;
}

class SettingsJsonAccepts : public ::testing::TestWithParam<Accepted> {};

// The expected record starts as the default one, so a member the text leaves out must read as its
// default. Comparing whole records also catches a change to a member the text does not name.
TEST_P(SettingsJsonAccepts, ReadsAsExpected) {
  auto read = read_settings_json(GetParam().text);
  ASSERT_TRUE(read.ok()) << read.error();
  Settings expected = default_settings();
  GetParam().expect(expected);
  EXPECT_EQ(*read, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SettingsJsonAccepts,
    ::testing::Values(
        Accepted{"EmptyObjectIsTheDefaultRecord", "{}", [](Settings&) {}},
        Accepted{"WhitespaceAround", " \t\r\n{ } \n\r\t", [](Settings&) {}},
        Accepted{"EmptyModesMap", R"({"modes": {}})", [](Settings& s) { s.modes.clear(); }},
        Accepted{"ModeWithoutHotkeyMember",
                 R"({"modes": {"scam": {"enabled": false, "place": "inline"}}})",
                 [](Settings& s) {
                   // One mode in the text means one mode in the record: the others are gone, not
                   // defaulted. A missing hotkey member counts the same as null, while enabled and
                   // place are required, as the error table below shows.
                   s.modes = {{Mode::Scam, {false, std::nullopt, Place::Inline}}};
                 }},
        Accepted{"RepeatedModeLaterWins",
                 R"({"modes": {"scam": {"enabled": true, "hotkey": "A", "place": "window"},
                               "scam": {"enabled": false, "hotkey": null, "place": "browser"}}})",
                 [](Settings& s) {
                   // The later entry replaces the earlier one. This holds for keys of the modes
                   // map; a known member of the record that comes twice is refused, see `theme` in
                   // the error table.
                   s.modes = {{Mode::Scam, {false, std::nullopt, Place::Browser}}};
                 }},
        Accepted{"UnknownMembersAreSkipped",
                 R"({"colour": {"nested": [1, {"x": null}, [[]]]}, "theme": "dark",
                     "other": -5.5, "other": "twice",
                     "modes": {"vertimas": {"extra": [true], "place": "inline",
                                            "enabled": true, "hotkey": "Ctrl+9"}}})",
                 [](Settings& s) {
                   // The unknown member other may even come twice, with values of different types.
                   // Members of a mode need not stand in the order the writer uses.
                   s.theme = Theme::Dark;
                   s.modes = {{Mode::Translate, {true, "Ctrl+9", Place::Inline}}};
                 }},
        Accepted{"EmptySnipHotkey", R"({"snip_hotkey": ""})",
                 [](Settings& s) { s.snip_hotkey = ""; }},
        Accepted{"CountersAtTheirWidths",
                 R"({"generations": 18446744073709551615, "coffee_shown": 4294967295,
                     "saved_seconds": 0, "rate_asked": 4294967295})",
                 [](Settings& s) {
                   s.generations = UINT64_MAX;
                   s.coffee_shown = UINT32_MAX;
                   s.rate_asked = UINT32_MAX;
                 }},
        Accepted{"EscapedTexts", R"({"model": "\u017eodis \"q\" \\ \/ \u0001 \ud83d\ude00"})",
                 [](Settings& s) { s.model = "\xC5\xBEodis \"q\" \\ / \x01 \xF0\x9F\x98\x80"; }},
        Accepted{"EveryScalarMember",
                 R"({"menu_hotkey": "Alt+M", "answer_language": "lt", "model": "m",
                     "start_with_windows": false, "onboarded": true, "generations": 3,
                     "coffee_shown": 4, "install_id": "id", "saved_seconds": 5,
                     "saved_synced": 6, "saved_anon_synced": 7, "rated": true,
                     "ask_clipboard": false, "auto_update": false, "suggest_mode": false,
                     "suggest_v2": false, "translate_to": "de"})",
                 [](Settings& s) {
                   // Each value here differs from the one in kDefaultFile, so a member the reader
                   // passed over would show as a mismatch. Other rows cover snip_hotkey, theme and
                   // rate_asked.
                   s.menu_hotkey = "Alt+M";
                   s.answer_language = AnswerLanguage::Lt;
                   s.model = "m";
                   s.start_with_windows = false;
                   s.onboarded = true;
                   s.generations = 3;
                   s.coffee_shown = 4;
                   s.install_id = "id";
                   s.saved_seconds = 5;
                   s.saved_synced = 6;
                   s.saved_anon_synced = 7;
                   s.rated = true;
                   s.ask_clipboard = false;
                   s.auto_update = false;
                   s.suggest_mode = false;
                   s.suggest_v2 = false;
                   s.translate_to = "de";
                 }}),
    [](const auto& info) { return std::string(info.param.name); });

// Only a fragment of each message is compared, so its other words may change. A key of modes must
// be a known mode: "summary" is refused with a message that contains an accepted name, unlike an
// unknown member, which is skipped. For the counters the message names the width, so -1 gives u64
// and 4294967296, one above UINT32_MAX, gives u32.
TEST(SettingsJson, ErrorsNameTheExpectedRecord) {
  struct Case {
    std::string_view text;
    std::string_view fragment;
  };
  for (const Case& c : {
           Case{"[]", "struct Settings"},
           Case{"\"settings\"", "struct Settings"},
           Case{R"({"modes": null})", "a map"},
           Case{R"({"modes": [1]})", "a map"},
           Case{R"({"modes": {"scam": 1}})", "struct ModeSettings"},
           Case{R"({"modes": {"scam": {"enabled": true}}})", "missing field `place`"},
           Case{R"({"modes": {"scam": {"place": "window"}}})", "missing field `enabled`"},
           Case{R"({"theme": "dark", "theme": "light"})", "duplicate field `theme`"},
           Case{R"({"generations": -1})", "u64"},
           Case{R"({"coffee_shown": 4294967296})", "u32"},
           Case{R"({"modes": {"summary": {"enabled": true, "place": "window"}}})", "`santrauka`"},
           Case{"{} x", "trailing characters"},
       }) {
    auto read = read_settings_json(c.text);
    ASSERT_FALSE(read.ok()) << c.text;
    EXPECT_NE(read.error().find(c.fragment), std::string::npos)
        << c.text << " gave: " << read.error();
  }
}

// base is used again after the first read, for expected and for two more reads, so
// read_settings_value must leave it unchanged.
TEST(SettingsJson, ReadingAValueStartsFromTheGivenBase) {
  Settings base = default_settings();
  base.theme = Theme::Dark;
  base.generations = 42;
  base.install_id = "kept";

  auto read = read_settings_value(R"({"model": "other"})", base);
  ASSERT_TRUE(read.ok()) << read.error();
  Settings expected = base;
  expected.model = "other";
  EXPECT_EQ(*read, expected);

  // A `modes` member replaces the base's map rather than merging into it.
  read = read_settings_value(R"({"modes": {"scam": {"enabled": true, "place": "window"}}})", base);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read->modes.size(), 1u);

  // null does not mean "keep the base's value": for a text member it is an error.
  EXPECT_FALSE(read_settings_value(R"({"model": null})", base).ok());
}

TEST(SettingsJson, FieldIndexFollowsTheMemberOrder) {
  EXPECT_EQ(settings_field_index("modes"), 0u);
  EXPECT_EQ(settings_field_index("generations"), 8u);
  EXPECT_EQ(settings_field_index("install_id"), 10u);
  EXPECT_EQ(settings_field_index("translate_to"), 20u);
  // 21 is the number of members, one past the last index, and stands for a name that is not a
  // member. Upper and lower case are told apart.
  EXPECT_EQ(settings_field_index("Modes"), 21u);
  EXPECT_EQ(settings_field_index(""), 21u);
}

// A member the record does not know is ignored whatever it holds, at any depth: only its
// syntax is checked. The known members beside it are read.
TEST(SettingsJson, AnUnknownValueIsSkippedAtAnyDepth) {
  // Arrays and objects alternate and close grows from the front, so the brackets mirror: nested(3)
  // gives [{"k": [null]}].
  auto nested = [](int levels) {
    std::string open, close;
    for (int i = 0; i < levels; ++i) {
      open += i % 2 ? R"({"k": )" : "[";
      close.insert(0, i % 2 ? "}" : "]");
    }
    return open + "null" + close;
  };
  // 63 to 65 lie around 64, and 100000 is deep enough that a skipper calling itself once per level
  // could use up the stack.
  for (int levels : {63, 64, 65, 100000}) {
    SCOPED_TRACE(levels);
    const std::string text = R"({"theme": "dark", "unknown": )" + nested(levels) +
                             R"(, "modes": {"scam": {"extra": )" + nested(levels) +
                             R"(, "enabled": false, "place": "inline"}}, "model": "m"})";
    auto read = read_settings_json(text);
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(read->theme, Theme::Dark);
    EXPECT_EQ(read->model, "m");
    EXPECT_EQ(read->modes,
              (std::map<Mode, ModeSettings>{{Mode::Scam, {false, std::nullopt, Place::Inline}}}));
  }
  // Skipping still reads the syntax: a deep value left open, or closed by the wrong bracket,
  // makes the text unreadable.
  const std::string open = R"({"unknown": )" + std::string(100000, '[');
  // The second text has as many closing brackets as opening ones: 100001 open, 99999 + 2 close.
  // Counting depth alone would let it pass; the first closing brace meets an array that is still
  // open, and that has to be noticed.
  for (const std::string& text : {open + "}", open + std::string(99999, ']') + "}}"})
    EXPECT_FALSE(read_settings_json(text).ok());
}

}  // namespace
}  // namespace velorin
