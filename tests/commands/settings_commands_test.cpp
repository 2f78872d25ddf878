/*
 * Runs the save_settings and get_settings commands against a fake platform. A test registers a
 * state with a known record, sends JSON arguments by command name or calls the command function
 * itself, then compares the reply with the places a save can reach: the record in memory, the file
 * on disk, start at login, the hotkeys and the open windows. The stored record differs from the
 * defaults on purpose, so a value that is lost, reset or taken from the page shows up. Refused
 * saves are checked for leaving those places as they were.
 */
#include "commands/settings_commands.h"

#include <gtest/gtest.h>

#include "support/app_fixture.h"

namespace velorin {
namespace {

using testing::AppFixture;

// A record as a long-running install has it: counters, an identifier, the rating asked.
Settings lived_in() {
  // The three saved counters hold different numbers, 100, 50 and 40, so a mix-up between them
  // breaks a whole-record comparison.
  Settings s = default_settings();
  s.install_id = "2f0c9a8e-1d7b-4c3a-9e5f-6b8d7c4a3e21";
  s.generations = 7;
  s.coffee_shown = 2;
  s.saved_seconds = 100;
  s.saved_synced = 50;
  s.saved_anon_synced = 40;
  s.rate_asked = 1;
  s.rated = true;
  s.onboarded = true;
  s.suggest_v2 = false;
  s.menu_hotkey = "Ctrl+M";
  s.model = "another-model";
  return s;
}

// Gives the record a save should leave behind: the page's values from `next`, with the counters,
// the identifier and the rating put back from `stored`. The last two flags come from neither
// record. They must be true after a save, even though lived_in() stores suggest_v2 as false.
Settings with_kept_values_of(Settings next, const Settings& stored) {
  next.install_id = stored.install_id;
  next.generations = stored.generations;
  next.coffee_shown = stored.coffee_shown;
  next.saved_seconds = stored.saved_seconds;
  next.saved_synced = stored.saved_synced;
  next.saved_anon_synced = stored.saved_anon_synced;
  next.rate_asked = stored.rate_asked;
  next.rated = stored.rated;
  next.onboarded = true;
  next.suggest_v2 = true;
  return next;
}

// Parses without exceptions: text that is not JSON comes back as a discarded value. Check
// is_object() before indexing the result.
json saved_file(AppFixture& f) {
  return json::parse(testing::read_file(f.app->state().settings_path), nullptr, false);
}

// An empty object is a valid record. The keys the page owns fall back to the defaults and not to
// the stored values, so the hotkey returns from Ctrl+M to Ctrl+Space, while the identifier and
// counters survive.
TEST(SaveSettings, AnEmptyRecordStoresTheDefaultsButKeepsWhatTheViewsDoNotOwn) {
  AppFixture f;
  f.register_state(lived_in());
  const CommandReply reply = f.call("settings", "save_settings", {{"settings", json::object()}});
  ASSERT_TRUE(reply.ok) << reply.error;
  EXPECT_EQ(reply.value, json::array());

  // Comparing whole records also catches a change in a field that the single checks below do not
  // name.
  const Settings expected = with_kept_values_of(default_settings(), lived_in());
  EXPECT_EQ(settings_snapshot(f.app->state()), expected);
  const json file = saved_file(f);
  ASSERT_TRUE(file.is_object());
  EXPECT_EQ(file["install_id"], lived_in().install_id);
  EXPECT_EQ(file["menu_hotkey"], "Ctrl+Space");
  EXPECT_EQ(file["suggest_v2"], true);
  // The fake's flag is optional: no value means start at login was not touched, which the refused
  // saves rely on.
  EXPECT_EQ(f.fake.autostart.enabled(), std::optional<bool>(true));
  // The menu, the screen area and the eight modes that have a default hotkey.
  EXPECT_EQ(f.fake.hotkeys.registered().size(), 10u);
}

TEST(SaveSettings, KeptKeysAndFinishedOnboardingCannotBeChangedFromThePage) {
  AppFixture f;
  f.register_state(lived_in());
  // Each value has the right type, so the record is accepted and the kept keys are ignored without
  // an error. Only start_with_windows and model belong to the page here, and those two must get
  // through in the same save.
  const json record = {{"onboarded", false},
                       {"install_id", "forged"},
                       {"generations", 99},
                       {"rated", false},
                       {"rate_asked", 0},
                       {"suggest_v2", false},
                       {"start_with_windows", false},
                       {"model", "gemini-x"}};
  ASSERT_TRUE(f.call("settings", "save_settings", {{"settings", record}}).ok);
  const Settings stored = settings_snapshot(f.app->state());
  EXPECT_TRUE(stored.onboarded);
  EXPECT_EQ(stored.install_id, lived_in().install_id);
  EXPECT_EQ(stored.generations, 7u);
  EXPECT_TRUE(stored.rated);
  EXPECT_EQ(stored.rate_asked, 1u);
  EXPECT_TRUE(stored.suggest_v2);
  EXPECT_FALSE(stored.start_with_windows);
  EXPECT_EQ(stored.model, "gemini-x");
  EXPECT_EQ(f.fake.autostart.enabled(), std::optional<bool>(false));
}

TEST(SaveSettings, AnUnreadableRecordChangesNothing) {
  // The first record pairs a bad counter with a good hotkey: one unreadable key must drop the
  // whole record, not just itself. The kept keys are type-checked too, so install_id as a number
  // is refused although its value would not be used.
  const json records[] = {
      {{"generations", -1}, {"menu_hotkey", "Ctrl+Q"}},
      {{"install_id", 5}},
      {{"modes", {{"Santrauka", {{"enabled", true}, {"place", "window"}}}}}},
      {{"modes", {{"scam", {{"place", "window"}}}}}},
      {{"menu_hotkey", nullptr}},
      "not a record",
      nullptr,
  };
  for (const json& record : records) {
    // A fresh fixture for each record, so a file or hotkey left by one case cannot affect the
    // checks of the next.
    AppFixture f;
    f.register_state(lived_in());
    const CommandReply reply = f.call("settings", "save_settings", {{"settings", record}});
    EXPECT_FALSE(reply.ok) << record.dump();
    // rfind with position 0 can match only at the start of the text, so this is a prefix check.
    EXPECT_EQ(reply.error.rfind("invalid args `settings` for command `save_settings`: ", 0), 0u)
        << reply.error;
    EXPECT_EQ(settings_snapshot(f.app->state()), lived_in()) << record.dump();
    EXPECT_FALSE(std::filesystem::exists(f.app->state().settings_path));
    EXPECT_FALSE(f.fake.autostart.enabled().has_value());
    EXPECT_TRUE(f.fake.log.lines().empty()) << record.dump();  // no hotkey was touched
  }
}

TEST(SaveSettings, ASaveTheDiskRefusesIsReportedAndChangesNothing) {
  AppFixture f;
  f.register_state(lived_in());
  // A file where the settings folder should be: the folder cannot be made.
  testing::write_file(f.app->state().settings_path.parent_path(), "in the way");
  // Starts from the stored record and sets a hotkey and start at login. Both have effects outside
  // the file, so the checks below fail if either is applied before the write has succeeded.
  json record = json::parse(write_settings_json(lived_in()));
  record["menu_hotkey"] = "Ctrl+Shift+M";
  record["start_with_windows"] = true;
  const CommandReply reply = f.call("settings", "save_settings", {{"settings", record}});
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.error.rfind("The settings could not be saved: ", 0), 0u) << reply.error;
  EXPECT_EQ(settings_snapshot(f.app->state()), lived_in());
  EXPECT_FALSE(f.fake.autostart.enabled().has_value());
  EXPECT_TRUE(f.fake.log.lines().empty());  // no hotkey was touched
}

TEST(SaveSettings, RefusalsGiveTheReasonAlone) {
  const std::string ten_modes =
      "one of `santrauka`, `vienu_sakiniu`, `faktu_patikra`, `laisko_analize`, `atsakymas`, "
      "`scam`, `paaiskink`, `istaisyti`, `perrasyti`, `vertimas`";
  // The reason is compared in full, wording included. Two allowed values are joined with "or",
  // longer lists begin with "one of". The last case is 2^32, one more than a u32 can hold.
  const std::pair<json, std::string> cases[] = {
      {{{"modes", {{"Santrauka", {{"enabled", true}, {"place", "window"}}}}}},
       "unknown variant `Santrauka`, expected " + ten_modes},
      {{{"modes", {{"scam", {{"enabled", true}, {"place", "popup"}}}}}},
       "unknown variant `popup`, expected one of `window`, `inline`, `browser`"},
      {{{"answer_language", "de"}}, "unknown variant `de`, expected one of `lt`, `en`, `as_text`"},
      {{{"theme", "blue"}}, "unknown variant `blue`, expected `light` or `dark`"},
      {{{"modes", {{"scam", {{"place", "window"}}}}}}, "missing field `enabled`"},
      {{{"modes", {{"scam", {{"enabled", false}}}}}}, "missing field `place`"},
      {{{"model", 5}}, "invalid type: integer `5`, expected a string"},
      {{{"modes", {{"scam", 1}}}}, "invalid type: integer `1`, expected struct ModeSettings"},
      {{{"generations", -1}}, "invalid value: integer `-1`, expected u64"},
      {{{"rate_asked", 4294967296}}, "invalid value: integer `4294967296`, expected u32"},
  };
  for (const auto& [record, reason] : cases) {
    AppFixture f;
    f.register_state(lived_in());
    const CommandReply reply = f.call("settings", "save_settings", {{"settings", record}});
    EXPECT_FALSE(reply.ok) << record.dump();
    EXPECT_EQ(reply.error, "invalid args `settings` for command `save_settings`: " + reason)
        << record.dump();
  }
}

// Each failure is a pair of the hotkey as it was written and the reason. A hotkey that fails does
// not fail the save.
TEST(SaveSettings, RepliesWithTheHotkeysThatFailedInRegistrationOrder) {
  AppFixture f;
  f.register_state(lived_in());
  // The record lists vertimas first, yet santrauka takes Ctrl+Shift+1 and vertimas is the one
  // reported, so the order in the record does not decide. The two spellings differ only in case
  // and still collide. The empty snip_hotkey and the missing one of scam are not failures.
  const json record = {
      {"menu_hotkey", "Ctrl+Nope"},
      {"snip_hotkey", ""},
      {"modes",
       {{"vertimas", {{"enabled", true}, {"hotkey", "ctrl+shift+1"}, {"place", "inline"}}},
        {"santrauka", {{"enabled", true}, {"hotkey", "Ctrl+Shift+1"}, {"place", "window"}}},
        {"scam", {{"enabled", true}, {"place", "window"}}}}},
  };
  const CommandReply reply = f.call("settings", "save_settings", {{"settings", record}});
  ASSERT_TRUE(reply.ok) << reply.error;
  EXPECT_EQ(reply.value, json::array({json::array({"Ctrl+Nope", "netinkamas klavišas: Ctrl+Nope"}),
                                      json::array({"ctrl+shift+1", "HotKey already registered"})}));

  // Only the modes the record lists are stored, and the reply of get_settings shows just them.
  const CommandReply read = f.call("settings", "get_settings", json::object());
  ASSERT_TRUE(read.ok) << read.error;
  // The hotkey that could not be registered is still stored, spelled as the page sent it, and the
  // one scam left out reads back as null.
  const json expected_modes = {
      {"santrauka", {{"enabled", true}, {"hotkey", "Ctrl+Shift+1"}, {"place", "window"}}},
      {"scam", {{"enabled", true}, {"hotkey", nullptr}, {"place", "window"}}},
      {"vertimas", {{"enabled", true}, {"hotkey", "ctrl+shift+1"}, {"place", "inline"}}},
  };
  EXPECT_EQ(read.value["modes"], expected_modes);
  EXPECT_EQ(read.value["generations"], 7);
  EXPECT_EQ(read.value["suggest_v2"], true);
}

TEST(SaveSettings, WhilePausedStoresTheRecordAndRegistersNothing) {
  AppFixture f;
  f.register_state(lived_in());
  // Set before the call: the empty reply then means that no hotkey was tried, not that all of them
  // worked.
  f.app->state().paused = true;
  const CommandReply reply =
      f.call("settings", "save_settings", {{"settings", {{"menu_hotkey", "Ctrl+K"}}}});
  ASSERT_TRUE(reply.ok) << reply.error;
  EXPECT_EQ(reply.value, json::array());
  EXPECT_EQ(settings_snapshot(f.app->state()).menu_hotkey, "Ctrl+K");
  EXPECT_TRUE(f.fake.hotkeys.registered().empty());
}

TEST(SaveSettings, AThemeChangeReachesEveryOpenWindowAtOnce) {
  AppFixture f;
  f.register_state(Settings{});
  for (const char* label : {"result", "menu", "settings"})
    testing::create_window(f.fake.windows, label);
  // Collects the payloads of one window's theme events in the order they were sent, leaving out
  // other events.
  auto theme_events = [&](const std::string& label) {
    std::vector<ordered_json> out;
    for (const auto& [name, payload] : f.fake.pages.events_of(label))
      if (name == "settings:theme") out.push_back(payload);
    return out;
  };
  // Three saves but two events: the second save repeats "dark", and an unchanged theme must not be
  // announced again.
  ASSERT_TRUE(f.call("settings", "save_settings", {{"settings", {{"theme", "dark"}}}}).ok);
  ASSERT_TRUE(f.call("settings", "save_settings", {{"settings", {{"theme", "dark"}}}}).ok);
  ASSERT_TRUE(f.call("settings", "save_settings", {{"settings", {{"theme", "light"}}}}).ok);
  for (const char* label : {"result", "menu", "settings"})
    EXPECT_EQ(theme_events(label), (std::vector<ordered_json>{"dark", "light"})) << label;
}

TEST(GetSettings, WritesTheRecordsKeysInTheirOrder) {
  AppFixture f;
  f.register_state(lived_in());
  const json no_args = json::object();
  auto reply = get_settings(*f.app, CommandInput{"get_settings", WindowId::Settings, no_args});
  ASSERT_TRUE(reply.ok()) << reply.error();
  // The keys are gathered into a list so that their order is compared as well as their names.
  std::vector<std::string> keys;
  for (const auto& item : reply->items()) keys.push_back(item.key());
  const std::vector<std::string> expected = {
      "modes",         "menu_hotkey",        "snip_hotkey",  "answer_language",
      "model",         "start_with_windows", "theme",        "onboarded",
      "generations",   "coffee_shown",       "install_id",   "saved_seconds",
      "saved_synced",  "saved_anon_synced",  "rate_asked",   "rated",
      "ask_clipboard", "auto_update",        "suggest_mode", "suggest_v2",
      "translate_to"};
  EXPECT_EQ(keys, expected);
  std::vector<std::string> modes;
  for (const auto& item : (*reply)["modes"].items()) modes.push_back(item.key());
  EXPECT_EQ(modes.front(), "santrauka");
  EXPECT_EQ(modes.back(), "vertimas");
  // A mode without a hotkey keeps the key with a null value; it is not left out.
  EXPECT_EQ((*reply)["modes"]["atsakymas"]["hotkey"], nullptr);
  EXPECT_EQ((*reply)["generations"], 7);
}

}  // namespace
}  // namespace velorin
