#pragma once
// Why a run produced no answer: a closed set of kinds, each with a stable snake_case code (the
// "kind" of "run:error", which the result view uses to pick its buttons), an English title and
// a hint that tells the user what to do.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace velorin {

enum class ApiErrorKind : uint8_t {
  NoKey,
  BadKey,
  Credits,
  QuotaDaily,  // data: the local reset time, "HH:MM"
  RateLimited,
  Thinking,
  ModelGone,
  Network,
  Timeout,
  Overloaded,
  Blocked,  // data: the block or finish reason as the API wrote it
  Empty,
  TooLong,  // data: the service's message, possibly empty
  Other,    // data: free text
};

struct ApiError {
  ApiErrorKind kind = ApiErrorKind::Other;
  std::string data;  // empty for the kinds that carry none
  bool operator==(const ApiError&) const = default;
};

std::string_view api_error_code(ApiErrorKind kind);
std::string_view api_error_title(ApiErrorKind kind);
// The hint text, the "message" of "run:error".
std::string error_hint(const ApiError& error);

// The kind of a refused response of the Gemini API or of the service's generation route, from
// its status, its body and the current time (for the daily reset). Accepts any body.
ApiError classify_api_error(uint16_t status, std::string_view body, WallTime now);

// The time in Vilnius, "HH:MM", of the next midnight in Los Angeles after `now`: when the free
// daily quota comes back.
std::string quota_reset_time(WallTime now);

// The name of the settings tab that holds the key form; the settings view labels it the same.
inline constexpr std::string_view kKeyTabName = "Key";

}  // namespace velorin
