/*
 * Builds the HTTP request for a streamed Gemini answer and runs the loop of attempts around it.
 * stream_generate keeps a working copy of the caller's request; each pass renders that copy
 * through gemini_stream_request and gemini_request_body and gives it to exchange_sse. When an
 * exchange is refused or fails, adapt looks at the kind of error and may change the copy for the
 * next pass. The changes made so far collect in one StreamOutcome, which is returned on success
 * and on cancellation alike.
 */
#include "pipeline/gemini/request.h"

#include <fmt/format.h>

#include <array>

#include "base/json.h"

namespace velorin {
namespace {

constexpr std::array<std::string_view, 4> kHarmCategories = {
    "HARM_CATEGORY_HARASSMENT",
    "HARM_CATEGORY_HATE_SPEECH",
    "HARM_CATEGORY_SEXUALLY_EXPLICIT",
    "HARM_CATEGORY_DANGEROUS_CONTENT",
};

json object_of(std::string_view key, json value) {
  json object = json::object();
  object[std::string(key)] = std::move(value);
  return object;
}

// A key with a line break or other control character would add headers of its own to the
// request; no real key holds one.
bool is_sendable_key(std::string_view key) {
  // The cast matters where char is signed: bytes from 0x80 up would otherwise be negative, pass
  // for control characters and be refused. An empty key passes this check.
  for (char c : key)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  return true;
}

// Changes the working request so that it avoids `failure`, when one of the three changes
// applies; each can apply once, since afterwards its condition no longer holds.
bool adapt(GeminiRequest& work, const ApiError& failure, std::vector<Adaptation>& made) {
  const ApiErrorKind kind = failure.kind;
  // With the search already off, both quota kinds fall through to the final false, and the caller
  // gets the error itself.
  if ((kind == ApiErrorKind::QuotaDaily || kind == ApiErrorKind::RateLimited) && work.search) {
    work.search = false;
    made.push_back(Adaptation::SearchDropped);
    return true;
  }
  if (kind == ApiErrorKind::Thinking && work.thinking) {
    work.thinking = false;
    made.push_back(Adaptation::ThinkingDropped);
    return true;
  }
  if (kind == ApiErrorKind::ModelGone && work.model != kFallbackModel) {
    work.model = kFallbackModel;
    made.push_back(Adaptation::FallbackModel);
    return true;
  }
  return false;
}

}  // namespace

std::string gemini_request_body(const GeminiRequest& request) {
  json parts = json::array();
  parts.push_back(object_of("text", request.user));
  if (request.image) {
    json inline_data = json::object();
    inline_data["data"] = *request.image;
    inline_data["mime_type"] = "image/png";
    parts.push_back(object_of("inline_data", std::move(inline_data)));
  }
  // Here and below, keys are set in ascending order, the order the header promises for the body;
  // put a new key in its sorted place.
  json content = json::object();
  content["parts"] = std::move(parts);
  content["role"] = "user";

  // Stays an empty object when neither flag is set, and is sent even so.
  json generation = json::object();
  if (request.json) generation["responseMimeType"] = "application/json";
  if (request.thinking) generation["thinkingConfig"] = object_of("thinkingLevel", "minimal");

  json safety = json::array();
  for (std::string_view category : kHarmCategories) {
    json setting = json::object();
    setting["category"] = category;
    setting["threshold"] = "BLOCK_NONE";
    safety.push_back(std::move(setting));
  }

  json body = json::object();
  body["contents"] = json::array({std::move(content)});
  body["generationConfig"] = std::move(generation);
  body["safetySettings"] = std::move(safety);
  body["systemInstruction"] = object_of("parts", json::array({object_of("text", request.system)}));
  if (request.search) body["tools"] = json::array({object_of("google_search", json::object())});
  return dump_compact(body);
}

HttpRequest gemini_stream_request(const GeminiRequest& request) {
  HttpRequest http;
  http.method = "POST";
  // Root "R" and model "m" give "R/models/m:streamGenerateContent?alt=sse". Both go in unescaped,
  // and a root ending in a slash would double it.
  http.url =
      fmt::format("{}/models/{}:streamGenerateContent?alt=sse", request.api_base, request.model);
  http.headers = {{"x-goog-api-key", request.api_key}, {"content-type", "application/json"}};
  http.body = gemini_request_body(request);
  http.follow_redirects = false;  // the key must never reach another host
  http.head_timeout = kGeminiHeadTimeout;
  http.chunk_timeout = kGeminiChunkTimeout;
  return http;
}

Result<StreamOutcome, ApiError> stream_generate(HttpClient& http, const GeminiRequest& request,
                                                std::stop_token stop, const StreamSink& sink,
                                                const Clock& clock) {
  if (!is_sendable_key(request.api_key)) return fail(ApiError{ApiErrorKind::BadKey, {}});
  // The copy leaves the caller's request untouched and lets changes add up: search dropped after
  // the first attempt stays dropped in the third.
  GeminiRequest work = request;
  StreamOutcome outcome;
  // Three possible changes, each made at most once, allow one first attempt and three retries,
  // which matches the limit of four.
  for (uint32_t attempt = 0;;) {
    if (attempt >= kMaxGeminiAttempts)
      return fail(ApiError{ApiErrorKind::Other, "per daug bandymų"});
    ++attempt;
    const SseExchange exchange = exchange_sse(http, gemini_stream_request(work), stop, sink, clock);
    ApiError failure;
    switch (exchange.end) {
      case SseExchange::End::Done:
        outcome.truncated = exchange.truncated;
        return outcome;
      case SseExchange::End::Cancelled:
        return outcome;
      case SseExchange::End::Refused:
        failure = classify_api_error(exchange.status, exchange.body, clock.wall_now());
        break;
      case SseExchange::End::Failed:
        // An error event inside a 200 stream arrives here already classified, so it can lead to
        // the same changes as a refusal by status.
        failure = exchange.error;
        break;
    }
    // Retried at once: every retry carries a changed request, so a pause would not help.
    if (!adapt(work, failure, outcome.adaptations)) return fail(std::move(failure));
  }
}

}  // namespace velorin
