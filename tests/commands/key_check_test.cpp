// The key check and the model list against the loopback fake Gemini, through the real HTTP
// engine.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/dispatcher.h"
#include "commands/key_commands.h"
#include "core/credentials.h"
#include "net/curl_client.h"
#include "pipeline/api_error.h"
#include "support/app_fixture.h"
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

const std::string kKey = "AIzaSyA1b2C3d4E5f6G7h8I9j0K_L-mNoPqRsTu";
const std::string kOldKey = "AIzaOLDOLDOLDOLDOLDOLDOLDOLDOLDOLDOLDOL";
const std::string kTarget(kApiKeyTarget);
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
  std::optional<std::string> stored() { return f->fake.credentials.stored(kTarget); }

  FakeGemini gemini;
  std::shared_ptr<HttpClient> curl = make_curl_client();  // goes before the server
  std::unique_ptr<AppFixture> f;
};

TEST_F(KeyCheck, TheTestRequestIsSmallFixedAndCarriesTheTrimmedKey) {
  gemini.stream().push(ScriptedResponse::event_stream({text_event("OK")}));
  f->fake.credentials.put(kTarget, kOldKey);
  const auto reply = set_key(" \t" + kKey + "\r\n");
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply, nullptr);
  EXPECT_EQ(stored(), kKey);

  const auto requests = gemini.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(FakeGemini::model_of(requests[0]), "gemini-3.5-flash-lite");
  ASSERT_NE(requests[0].header("x-goog-api-key"), nullptr);
  EXPECT_EQ(*requests[0].header("x-goog-api-key"), kKey);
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
    f->fake.credentials.put(kTarget, kOldKey);
    const auto reply = set_key(kKey);
    if (c.error) {
      ASSERT_FALSE(reply);
      EXPECT_EQ(reply.error(), *c.error);
      EXPECT_EQ(stored(), kOldKey);  // the earlier key stays
    } else {
      ASSERT_TRUE(reply) << reply.error();
      EXPECT_EQ(*reply, nullptr);
      EXPECT_EQ(stored(), kKey);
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
  const auto reply = set_key(kKey);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), hint(K::Network));
  EXPECT_FALSE(stored());
}

TEST_F(KeyCheck, AStoreThatCannotWriteSaysWhy) {
  gemini.stream().push(ScriptedResponse::event_stream({text_event("OK")}));
  f->fake.credentials.fail_writes(true, "The keyring is locked");
  const auto reply = set_key(kKey);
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
  f->fake.credentials.put(kTarget, kKey);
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
  EXPECT_EQ(*requests[0].header("x-goog-api-key"), kKey);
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
    f->fake.credentials.put(kTarget, kKey);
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
  f->fake.credentials.put(kTarget, kKey);
  gemini.models().push(ScriptedResponse::json(200, "{\n  \"models\": [x]\n}"));
  const auto reply = run(list_models, json::object());
  ASSERT_FALSE(reply);
  EXPECT_NE(reply.error().find("line 2, column"), std::string::npos) << reply.error();
}

TEST_F(KeyCheck, ModelListTransportFailures) {
  RefusingPort dead;
  start(dead.origin() + "/v1beta");
  f->fake.credentials.put(kTarget, kKey);
  auto reply = run(list_models, json::object());
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), hint(K::Network));

  // The 15 s limit covers the whole exchange; the engine reports running out of it.
  auto scripted = std::make_shared<testing::ScriptedHttp>();
  scripted->push(testing::ScriptedReply::failure(HttpErrorKind::Timeout));
  f = std::make_unique<AppFixture>(testing::test_config(), scripted);
  f->register_state();
  f->fake.credentials.put(kTarget, kKey);
  reply = run(list_models, json::object());
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), hint(K::Timeout));
  ASSERT_EQ(scripted->requests().size(), 1u);
  EXPECT_EQ(scripted->requests()[0].total_timeout, std::chrono::seconds(15));
  EXPECT_FALSE(scripted->requests()[0].follow_redirects);
}

}  // namespace
}  // namespace velorin
