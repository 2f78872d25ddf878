#include "commands/key_commands.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/dispatcher.h"
#include "core/credentials.h"
#include "net/curl_client.h"
#include "pipeline/api_error.h"
#include "pipeline/capture.h"
#include "support/app_fixture.h"
#include "support/clipboard_data.h"
#include "support/dead_ports.h"
#include "support/fake_gemini.h"
#include "support/scripted_http.h"
#include "support/stream_fixture.h"

namespace velorin {
namespace {

using testing::AppFixture;
using testing::FakeGemini;
using testing::RefusingPort;
using testing::ScriptedResponse;
using testing::text_event;
using K = ApiErrorKind;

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
    f.fake.clipboard.set_content(testing::text_or_picture(c.text));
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

// ---- the key check and the model list -------------------------------------------------------
// Against the loopback fake Gemini, through the real HTTP engine.

const std::string kOldKey = "AIzaOLDOLDOLDOLDOLDOLDOLDOLDOLDOLDOLDOL";
const std::string kShapeRefusal =
    "This does not look like a key. Copy the whole key from example.invalid/apikey.";
const std::string kEmptyAnswer = "Gemini returned an error: tu\u0161\u010Dias atsakymas";

std::string hint(K kind) {
  return error_hint(ApiError{kind, {}});
}

class KeyCheck : public ::testing::Test {
 protected:
  void SetUp() override { start(gemini.base()); }

  void start(std::string api_base) {
    f = std::make_unique<AppFixture>(testing::test_config_with(std::move(api_base), {}), curl);
    f->register_state();
  }

  Result<ordered_json> run(CommandBody body, const json& args) {
    return body(*f->app, CommandInput{"cmd", WindowId::Settings, args});
  }
  Result<ordered_json> set_key(const std::string& key) {
    CommandReply reply = f->call("settings", "set_api_key", json{{"key", key}});
    if (!reply.ok) return fail(std::move(reply.error));
    return std::move(reply.value);
  }
  std::optional<std::string> stored() { return f->fake.credentials.stored(kKeyTarget); }

  FakeGemini gemini;
  std::shared_ptr<HttpClient> curl = make_curl_client();  // goes before the server
  std::unique_ptr<AppFixture> f;
};

TEST_F(KeyCheck, TheTestRequestIsSmallFixedAndCarriesTheTrimmedKey) {
  gemini.stream().push(ScriptedResponse::event_stream({text_event("OK")}));
  f->fake.credentials.put(kKeyTarget, kOldKey);
  const auto reply = set_key(" \t" + kShapedKey + "\r\n");
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply, nullptr);
  EXPECT_EQ(stored(), kShapedKey);

  const auto requests = gemini.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(FakeGemini::model_of(requests[0]), "gemini-3.5-flash-lite");
  ASSERT_NE(requests[0].header("x-goog-api-key"), nullptr);
  EXPECT_EQ(*requests[0].header("x-goog-api-key"), kShapedKey);
  const json body = json::parse(requests[0].body);
  EXPECT_EQ(body["systemInstruction"]["parts"][0]["text"], "Reply with OK.");
  EXPECT_EQ(body["contents"][0]["parts"][0]["text"], "Ping");
  EXPECT_FALSE(body.contains("tools"));
  EXPECT_TRUE(body["generationConfig"].contains("thinkingConfig"));
}

TEST_F(KeyCheck, TheOutcomeDecidesWhetherTheKeyIsStored) {
  struct Case {
    const char* name;
    std::vector<ScriptedResponse> answers;
    std::optional<std::string> error;  // nothing: null reply and the key stored
    size_t requests = 1;
  };
  const std::string quota =
      R"({"error":{"message":"Quota exceeded: GenerateRequestsPerDayPerProjectPerModel"}})";
  const std::string per_minute =
      R"({"error":{"message":"Quota exceeded: GenerateRequestsPerMinute"}})";
  const Case cases[] = {
      {"valid", {ScriptedResponse::event_stream({text_event("O"), text_event("K")})}, {}},
      {"400 invalid key",
       {ScriptedResponse::json(400, R"({"error":{"message":"API key not valid."}})")},
       hint(K::BadKey)},
      {"401", {ScriptedResponse::json(401, "{}")}, hint(K::BadKey)},
      {"403", {ScriptedResponse::json(403, "<html>Forbidden</html>")}, hint(K::BadKey)},
      {"daily quota", {ScriptedResponse::json(429, quota)}, {}},
      {"per-minute limit", {ScriptedResponse::json(429, per_minute)}, {}},
      {"daily quota inside the stream",
       {ScriptedResponse::event_stream(
           {testing::sse_event(R"({"error":{"code":429,"message":"PerDay limit"}})")})},
       {}},
      {"empty stream", {ScriptedResponse::event_stream({})}, kEmptyAnswer},
      {"finish without text",
       {ScriptedResponse::event_stream({testing::sse_event(
           R"({"candidates":[{"content":{"parts":[]},"finishReason":"STOP"}]})")})},
       kEmptyAnswer},
      {"only a block reason",
       {ScriptedResponse::event_stream(
           {testing::sse_event(R"({"promptFeedback":{"blockReason":"OTHER"}})")})},
       kEmptyAnswer},
      // Google answered with the key before it declined to go on: the key works.
      {"text, then a block reason",
       {ScriptedResponse::event_stream(
           {text_event("OK"),
            testing::sse_event(
                R"({"candidates":[{"content":{"parts":[]},"finishReason":"SAFETY"}]})")})},
       {}},
      {"overloaded", {ScriptedResponse::json(503, "{}")}, hint(K::Overloaded)},
      {"thinking refused, then served",
       {ScriptedResponse::json(400, R"({"error":{"message":"Thinking level is not supported"}})"),
        ScriptedResponse::event_stream({text_event("OK")})},
       {},
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const ScriptedResponse& answer : c.answers) gemini.stream().push(answer);
    const size_t before = gemini.requests().size();
    f->fake.credentials.put(kKeyTarget, kOldKey);
    const auto reply = set_key(kShapedKey);
    if (c.error) {
      ASSERT_FALSE(reply);
      EXPECT_EQ(reply.error(), *c.error);
      EXPECT_EQ(stored(), kOldKey);  // the earlier key stays
    } else {
      ASSERT_TRUE(reply) << reply.error();
      EXPECT_EQ(*reply, nullptr);
      EXPECT_EQ(stored(), kShapedKey);
    }
    EXPECT_EQ(gemini.requests().size() - before, c.requests);
    EXPECT_EQ(gemini.stream().pending(), 0u);
  }
}

TEST_F(KeyCheck, TextThatCannotBeAKeyIsRefusedWithoutARequest) {
  const std::string twenty = "AIza0123456789abcdef";
  ASSERT_EQ(twenty.size(), 20u);
  struct Case {
    std::string key;
    bool tested;
  };
  const Case cases[] = {
      {twenty.substr(0, 19), false},
      {"  " + twenty.substr(0, 19) + "\n", false},  // 19 once trimmed
      {twenty, true},
      {"\u00A0" + twenty + "\u3000", true},  // Unicode white space around it is trimmed
      {"AIza01234567 89abcdefgh", false},
      {"AIza01234567\t89abcdefgh", false},
      {"AIza01234567\u00A089abcdefgh", false},
      {"AIza01234567\u200389abcdefgh", false},
      {"", false},
      {"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", true},  // 20 bytes
      {"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9x", false},      // 19 bytes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    gemini.stream().push(ScriptedResponse::event_stream({text_event("OK")}));
    const size_t before = gemini.requests().size();
    const auto stored_before = stored();
    const auto reply = set_key(c.key);
    EXPECT_EQ(gemini.requests().size() - before, c.tested ? 1u : 0u);
    if (c.tested) {
      EXPECT_TRUE(reply) << reply.error();
    } else {
      ASSERT_FALSE(reply);
      EXPECT_EQ(reply.error(), kShapeRefusal);
      EXPECT_EQ(stored(), stored_before);
    }
  }
}

TEST_F(KeyCheck, NoNetworkStoresNothing) {
  RefusingPort dead;
  start(dead.origin() + "/v1beta");
  const auto reply = set_key(kShapedKey);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), hint(K::Network));
  EXPECT_FALSE(stored());
}

TEST_F(KeyCheck, AStoreThatCannotWriteSaysWhy) {
  gemini.stream().push(ScriptedResponse::event_stream({text_event("OK")}));
  f->fake.credentials.fail_writes(true, "The keyring is locked");
  const auto reply = set_key(kShapedKey);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "The keyring is locked");
}

TEST_F(KeyCheck, ModelListNeedsAStoredKey) {
  const auto reply = run(list_models, json::object());
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "No key");
  EXPECT_TRUE(gemini.requests().empty());
}

TEST_F(KeyCheck, ModelListKeepsFlashTextModelsSortedOnce) {
  f->fake.credentials.put(kKeyTarget, kShapedKey);
  const json gen = json::array({"countTokens", "generateContent"});
  auto model = [&](const std::string& name) {
    return json{{"name", name}, {"supportedGenerationMethods", gen}};
  };
  const json models = json::array({
      model("models/gemini-3.5-flash-lite"),
      model("models/gemini-2.5-flash"),
      model("gemini-2.5-flash"),  // the same name without "models/"
      model("models/gemini-2.5-flash-image"),
      model("models/gemini-2.5-flash-live"),
      model("models/gemini-2.5-flash-preview-tts"),
      model("models/gemini-2.5-flash-native-audio"),
      model("models/gemini-omni-flash"),
      model("models/gemini-2.5-pro"),
      model("models/gemini-Flash-x"),  // case-sensitive
      json{{"name", "models/gemini-1.5-flash"}, {"supportedGenerationMethods", {"embedContent"}}},
      json{{"name", "models/gemini-1.0-flash"}},
      json{{"name", 7}, {"supportedGenerationMethods", gen}},
      "models/gemini-0-flash",
      model("models/gemini-2.0-flash"),
  });
  gemini.models().push(ScriptedResponse::json(200, json{{"models", models}}.dump()));
  const auto reply = run(list_models, json::object());
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply, ordered_json::parse(
                        R"(["gemini-2.0-flash", "gemini-2.5-flash", "gemini-3.5-flash-lite"])"));

  const auto requests = gemini.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "/v1beta/models");
  EXPECT_EQ(requests[0].query, "pageSize=1000");
  ASSERT_NE(requests[0].header("x-goog-api-key"), nullptr);
  EXPECT_EQ(*requests[0].header("x-goog-api-key"), kShapedKey);
}

TEST_F(KeyCheck, ModelListReplies) {
  struct Case {
    const char* name;
    ScriptedResponse answer;
    std::optional<std::string> error;  // nothing: the empty list
  };
  const Case cases[] = {
      {"no object", ScriptedResponse::json(200, "{}"), {}},
      {"models not an array", ScriptedResponse::json(200, R"({"models": {}})"), {}},
      {"top level an array", ScriptedResponse::json(200, R"([{"models": []}])"), {}},
      {"refused key", ScriptedResponse::json(401, "{}"), hint(K::BadKey)},
      {"another 2xx", ScriptedResponse::json(204, ""), "Gemini returned an error: 204: "},
      {"nested too deeply",
       ScriptedResponse::json(200, R"({"models":[],"x":)" + std::string(kMaxJsonDepth, '[') +
                                       std::string(kMaxJsonDepth, ']') + "}"),
       "JSON nested too deeply"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gemini.models().push(c.answer);
    f->fake.credentials.put(kKeyTarget, kShapedKey);
    const auto reply = run(list_models, json::object());
    if (c.error) {
      ASSERT_FALSE(reply);
      EXPECT_EQ(reply.error(), *c.error);
    } else {
      ASSERT_TRUE(reply) << reply.error();
      EXPECT_EQ(*reply, ordered_json::array());
    }
  }
}

TEST_F(KeyCheck, ModelListNamesWhereTheBodyIsNoJson) {
  f->fake.credentials.put(kKeyTarget, kShapedKey);
  gemini.models().push(ScriptedResponse::json(200, "{\n  \"models\": [x]\n}"));
  const auto reply = run(list_models, json::object());
  ASSERT_FALSE(reply);
  EXPECT_NE(reply.error().find("line 2, column"), std::string::npos) << reply.error();
}

TEST_F(KeyCheck, ModelListTransportFailures) {
  RefusingPort dead;
  start(dead.origin() + "/v1beta");
  f->fake.credentials.put(kKeyTarget, kShapedKey);
  auto reply = run(list_models, json::object());
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), hint(K::Network));

  // The 15 s limit covers the whole exchange; the engine reports running out of it.
  auto scripted = std::make_shared<testing::ScriptedHttp>();
  scripted->push(testing::ScriptedReply::failure(HttpErrorKind::Timeout));
  f = std::make_unique<AppFixture>(testing::test_config(), scripted);
  f->register_state();
  f->fake.credentials.put(kKeyTarget, kShapedKey);
  reply = run(list_models, json::object());
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), hint(K::Timeout));
  ASSERT_EQ(scripted->requests().size(), 1u);
  EXPECT_EQ(scripted->requests()[0].total_timeout, std::chrono::seconds(15));
  EXPECT_FALSE(scripted->requests()[0].follow_redirects);
}

}  // namespace
}  // namespace velorin
