#include "support/fake_gemini.h"

#include "base/json.h"

namespace velorin::testing {
namespace {

constexpr std::string_view kStreamPrefix = "/v1beta/models/";
constexpr std::string_view kStreamSuffix = ":streamGenerateContent";

}  // namespace

FakeGemini::FakeGemini()
    : stream_(ScriptedResponse::json(
          500, R"({"error":{"code":500,"message":"no scripted attempt","status":"INTERNAL"}})")),
      models_(ScriptedResponse::json(200, R"({"models":[]})")),
      root_(ScriptedResponse::text(200, "")) {
  server_.route("POST", "/v1beta/models/*:streamGenerateContent", stream_);
  server_.route("GET", "/v1beta/models", models_);
  server_.route("GET", "/", root_);
}

std::string FakeGemini::base() const {
  return server_.origin() + "/v1beta";
}

std::string FakeGemini::root() const {
  return server_.origin() + "/";
}

std::string FakeGemini::model_of(const RecordedRequest& request) {
  const std::string& path = request.path;
  // The prefix holds no colon, so it can't overlap the suffix and the length below never wraps. A
  // 38-character path for model "m" leaves 38 - 15 - 22 = 1.
  if (!path.starts_with(kStreamPrefix) || !path.ends_with(kStreamSuffix)) return {};
  return path.substr(kStreamPrefix.size(),
                     path.size() - kStreamPrefix.size() - kStreamSuffix.size());
}

std::string gemini_answer_event(const std::string& text, bool last) {
  ordered_json part = {{"text", text}};
  ordered_json candidate = {
      {"content", {{"parts", ordered_json::array({part})}, {"role", "model"}}}, {"index", 0}};
  // gemini_answer_stream leaves `last` false, so its events carry no finish reason; a test that
  // needs one builds that event itself.
  if (last) candidate["finishReason"] = "STOP";
  return sse_event(dump_compact(ordered_json{{"candidates", ordered_json::array({candidate})}}));
}

ScriptedResponse gemini_answer_stream(const std::vector<std::string>& pieces,
                                      std::chrono::milliseconds gap) {
  std::vector<std::string> events;
  for (const std::string& piece : pieces) events.push_back(gemini_answer_event(piece));
  return ScriptedResponse::event_stream(events, gap);
}

}  // namespace velorin::testing
