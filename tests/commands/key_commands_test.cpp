#include "commands/key_commands.h"

#include <gtest/gtest.h>

#include "core/credentials.h"
#include "pipeline/capture.h"
#include "support/app_fixture.h"

namespace velorin {
namespace {

using testing::AppFixture;

const std::string kShapedKey = "AIzaSyA1b2C3d4E5f6G7h8I9j0K_L-mNoPqRsTu";  // 39 characters
const std::string kKeyTarget(kApiKeyTarget);
const std::string kBullets = "••••••••";

TEST(ExtractGeminiKey, TakesOnlyAKeyShapedTextWithoutTheBlanksAroundIt) {
  static_assert(kGeminiKeyPrefix == "AIza");
  ASSERT_EQ(kShapedKey.size(), 39u);
  struct Case {
    std::string text;
    std::optional<std::string> key;
  };
  const Case cases[] = {
      {kShapedKey, kShapedKey},
      {"  \t" + kShapedKey + "\r\n", kShapedKey},
      {"\u00A0\u3000" + kShapedKey + "\u2028\u0085", kShapedKey},  // Unicode white space
      {kShapedKey.substr(0, 38), std::nullopt},
      {kShapedKey + "x", std::nullopt},
      {"AIza" + std::string(34, 'a') + ".", std::nullopt},
      {"AIza" + std::string(17, 'b') + "+" + std::string(17, 'b'), std::nullopt},
      {"AIzb" + kShapedKey.substr(4), std::nullopt},
      {"aIza" + kShapedKey.substr(4), std::nullopt},
      {"AIza" + std::string(17, 'c') + " " + std::string(17, 'c'), std::nullopt},
      {"AIza" + std::string(33, 'd') + "é", std::nullopt},  // 39 bytes, 38 characters
      {"\u200B" + kShapedKey, std::nullopt},                // a zero-width space is no blank
      {"é" + kShapedKey, std::nullopt},
      {kShapedKey + "\u200B", std::nullopt},
      {"", std::nullopt},
      {" \n ", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(extract_gemini_key(c.text), c.key) << c.text;
}

TEST(KeyState, HasKeyAndHintFollowTheStoredKey) {
  struct Case {
    std::optional<std::string> stored;  // nothing: no credential
    bool fails = false;                 // the store cannot be read
    ordered_json hint;
  };
  const Case cases[] = {
      {kShapedKey, false, kBullets + "RsTu"},  {"abcdefgh", false, kBullets + "efgh"},
      {"abc", false, kBullets + "abc"},        {"", false, kBullets},
      {"12345ąžė€", false, kBullets + "ąžė€"},  // characters, not bytes
      {"raktas€", false, kBullets + "tas€"},   {"abcde😀", false, kBullets + "cde😀"},
      {"bad \xFF\xFE", false, nullptr},  // no UTF-8 text
      {std::nullopt, false, nullptr},          {kShapedKey, true, nullptr},
  };
  for (const Case& c : cases) {
    AppFixture f;
    f.register_state(Settings{});
    if (c.stored) f.fake.credentials.put(kKeyTarget, *c.stored);
    f.fake.credentials.fail_reads(kKeyTarget, c.fails);
    const CommandReply has = f.call("settings", "has_api_key", json::object());
    const CommandReply hint = f.call("settings", "key_hint", json::object());
    ASSERT_TRUE(has.ok && hint.ok);
    EXPECT_EQ(has.value, !c.hint.is_null()) << c.stored.value_or("(none)");
    EXPECT_EQ(hint.value, c.hint) << c.stored.value_or("(none)");
  }
}

// A keyring can take seconds to answer (4 s before a read gives up, twice that for a delete
// with a locked keyring): the windows must stay served while it does.
TEST(KeyState, AKeyringThatTakesItsTimeDoesNotHoldUpTheMainThread) {
  auto executor = std::make_unique<ThreadExecutor>();
  AppFixture f({.runtime = executor.get()});
  f.register_state(Settings{});
  f.fake.credentials.put(kKeyTarget, kShapedKey);
  const std::pair<const char*, ordered_json> cases[] = {
      {"has_api_key", true},
      {"key_hint", kBullets + "RsTu"},
      {"delete_api_key", nullptr},
  };
  for (const auto& [command, value] : cases) {
    SCOPED_TRACE(command);
    f.fake.credentials.hold(true);
    auto replies = f.send("settings", command, json::object());
    ASSERT_EQ(f.fake.credentials.calls_on_holding_thread(), 0u)
        << "the keyring was called on the main thread";
    ASSERT_TRUE(f.fake.main_loop.pump_until([&] { return f.fake.credentials.waiting() == 1; }));
    // Another page's command is served while the keyring has yet to answer.
    auto modes = f.send("menu", "list_modes", json::object());
    ASSERT_EQ(modes->count(), 1u);
    EXPECT_TRUE(modes->list[0].ok);
    EXPECT_EQ(replies->count(), 0u);

    f.fake.credentials.hold(false);
    ASSERT_TRUE(f.fake.main_loop.pump_until([&] { return replies->count() == 1; }));
    ASSERT_TRUE(replies->list[0].ok) << replies->list[0].error;
    EXPECT_EQ(replies->list[0].value, value);
    EXPECT_TRUE(replies->on_main_thread[0]);
  }
  EXPECT_FALSE(f.fake.credentials.stored(kKeyTarget));
  EXPECT_TRUE(f.violations().empty());
  executor.reset();  // joined before the main loop it posts to goes away
}

TEST(DeleteApiKey, RemovesAStoredKeyAndSaysSoWhenThereIsNone) {
  AppFixture f;
  f.register_state(Settings{});
  f.fake.credentials.put(kKeyTarget, kShapedKey);
  f.fake.credentials.put(std::string(kInstallIdTarget), "id");
  CommandReply reply = f.call("settings", "delete_api_key", json::object());
  ASSERT_TRUE(reply.ok) << reply.error;
  EXPECT_EQ(reply.value, nullptr);
  EXPECT_FALSE(f.fake.credentials.stored(kKeyTarget));
  EXPECT_EQ(f.fake.credentials.stored(std::string(kInstallIdTarget)), "id");

  reply = f.call("settings", "delete_api_key", json::object());
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.error, "No API key is stored");

  // A value that is no UTF-8 text counts as no key for the views, but it can still go.
  f.fake.credentials.put(kKeyTarget, "\xFF");
  reply = f.call("settings", "delete_api_key", json::object());
  EXPECT_TRUE(reply.ok) << reply.error;
  EXPECT_FALSE(f.fake.credentials.stored(kKeyTarget));
}

TEST(ClipboardGeminiKey, RepliesWithAKeyShapedClipboardTextAndStoresNothing) {
  struct Case {
    std::optional<std::string> text;  // nothing: the clipboard holds no text
    bool unreadable = false;
    ordered_json reply;
  };
  const Case cases[] = {
      {"\n  " + kShapedKey + " \n", false, kShapedKey},
      {"not a key", false, nullptr},
      {"   ", false, nullptr},
      {std::nullopt, false, nullptr},
      {kShapedKey, true, nullptr},
  };
  for (const Case& c : cases) {
    AppFixture f;
    f.register_state(Settings{});
    ClipboardData data;
    data.text = c.text;
    if (!c.text) data.png = "png bytes";
    f.fake.clipboard.set_content(data);
    f.fake.clipboard.fail_reads(c.unreadable);
    const CommandReply reply = f.call("settings", "clipboard_gemini_key", json::object());
    ASSERT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(reply.value, c.reply) << c.text.value_or("(none)");
    EXPECT_EQ(f.fake.credentials.write_count(), 0u);
    EXPECT_FALSE(f.app->clipboard_busy().load());
  }
}

TEST(FinishOnboarding, MarksItDoneSavesAndClosesTheWindowEveryTime) {
  AppFixture f;
  f.register_state(default_settings());
  testing::create_window(f.fake.windows, "onboarding");
  const auto& path = f.app->state().settings_path;

  CommandReply reply = f.call("onboarding", "finish_onboarding", json::object());
  ASSERT_TRUE(reply.ok) << reply.error;
  EXPECT_EQ(reply.value, nullptr);
  EXPECT_TRUE(settings_snapshot(f.app->state()).onboarded);
  EXPECT_EQ(json::parse(testing::read_file(path), nullptr, false)["onboarded"], true);
  EXPECT_FALSE(f.fake.windows.exists("onboarding"));

  // Again: no window any more, and the settings are written once more.
  std::filesystem::remove(path);
  reply = f.call("onboarding", "finish_onboarding", json::object());
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.value, nullptr);
  EXPECT_EQ(json::parse(testing::read_file(path), nullptr, false)["onboarded"], true);
}

// Unsaved, onboarding would open again at the next start: the view hears why and stays open.
TEST(FinishOnboarding, ASettingsFileThatCannotBeWrittenFailsAndKeepsTheWindowOpen) {
  AppFixture f;
  f.register_state(default_settings());
  testing::create_window(f.fake.windows, "onboarding");
  const auto& path = f.app->state().settings_path;
  std::filesystem::create_directories(path.parent_path().parent_path());
  testing::write_file(path.parent_path(), "a file where the folder should be");
  CommandReply reply = f.call("onboarding", "finish_onboarding", json::object());
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.error.rfind("The settings could not be saved: ", 0), 0u) << reply.error;
  EXPECT_TRUE(f.fake.windows.exists("onboarding"));
  // Done for this run of the program: a later save of the settings stores it.
  EXPECT_TRUE(settings_snapshot(f.app->state()).onboarded);

  // The disk takes it on the next press.
  std::filesystem::remove(path.parent_path());
  reply = f.call("onboarding", "finish_onboarding", json::object());
  ASSERT_TRUE(reply.ok) << reply.error;
  EXPECT_EQ(json::parse(testing::read_file(path), nullptr, false)["onboarded"], true);
  EXPECT_FALSE(f.fake.windows.exists("onboarding"));
}

}  // namespace
}  // namespace velorin
