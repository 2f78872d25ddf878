#pragma once
// The Gemini streaming request with the user's own key, and its adaptive retries: a request
// that the API refuses for a reason a changed request avoids (the web search on a key whose
// daily quota is spent, a model without the thinking setting, a model that is gone) is changed
// and sent again at once.
#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "net/http.h"
#include "pipeline/api_error.h"
#include "pipeline/gemini/sse.h"
#include "platform/clock.h"

namespace velorin {

struct GeminiRequest {
  std::string api_base = {};  // the API's root, no trailing slash
  std::string api_key = {};   // the user's own key
  std::string model;
  std::string system;                               // the system text
  std::string user;                                 // the user message
  std::optional<std::string> image = std::nullopt;  // base64 PNG, without a data-URL prefix
  bool json = false;                                // ask for a JSON answer
  bool search = false;                              // carry the web-search tool
  bool thinking = false;                            // send the minimal thinking level
  bool operator==(const GeminiRequest&) const = default;
};

// A change made to the request before a retry.
enum class Adaptation : uint8_t {
  ThinkingDropped,
  SearchDropped,
  FallbackModel,
};

// The success of a run's back end (this request or the service route).
struct StreamOutcome {
  std::vector<Adaptation> adaptations;  // in the order made; empty when the first attempt served
  bool truncated = false;               // the answer stopped at the model's output limit
  bool operator==(const StreamOutcome&) const = default;
};

inline constexpr std::string_view kFallbackModel = "gemini-3.1-flash-lite";
inline constexpr uint32_t kMaxGeminiAttempts = 4;
// From sending a request to its response head, and between two pieces of the stream.
inline constexpr std::chrono::seconds kGeminiHeadTimeout{30};
inline constexpr std::chrono::seconds kGeminiChunkTimeout{60};

// The compact JSON body, keys ascending at every level; it carries neither the root nor the key.
std::string gemini_request_body(const GeminiRequest& request);
// One attempt's HTTP request under the request's `api_base`.
HttpRequest gemini_stream_request(const GeminiRequest& request);

// Streams the answer to `request` into `sink` (Text, Sources, then Done), adapting and retrying
// as the API's refusals allow, at most four attempts. A cancelled call succeeds quietly with
// the adaptations made so far and sends nothing more. `clock` dates the daily-quota reset.
Result<StreamOutcome, ApiError> stream_generate(HttpClient& http, const GeminiRequest& request,
                                                std::stop_token stop, const StreamSink& sink,
                                                const Clock& clock);

}  // namespace velorin
