#include "support/fake_gemini.h"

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
  if (!path.starts_with(kStreamPrefix) || !path.ends_with(kStreamSuffix)) return {};
  return path.substr(kStreamPrefix.size(),
                     path.size() - kStreamPrefix.size() - kStreamSuffix.size());
}

}  // namespace velorin::testing
