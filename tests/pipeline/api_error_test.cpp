/*
 * Checks how a failed Gemini request becomes the message the user reads. classify_api_error turns
 * an HTTP status and body into an ApiError, a kind with a detail text, and the code, title and
 * hint are then looked up from that. The tables take the two halves separately, so the detail
 * expected from the classifier has to be the text that the hint table puts into its sentences. The
 * current time is passed in as an argument, which lets the daily reset be checked on chosen dates.
 */
#include "pipeline/api_error.h"

#include <date/date.h>
#include <gtest/gtest.h>

#include <string>

namespace velorin {
namespace {

using K = ApiErrorKind;

// Builds the instant by plain addition to midnight UTC, so the time zone of the machine running
// the tests plays no part.
WallTime utc(int y, unsigned m, unsigned d, int hh, int mm = 0) {
  return date::sys_days{date::year{y} / m / d} + std::chrono::hours(hh) + std::chrono::minutes(mm);
}

// Both zones are on winter time: the next midnight in Los Angeles is 08:00 UTC, which is 10:00 in
// Vilnius. The daily quota rows of the classification table expect "10:00" for this reason.
const WallTime kJanuary = utc(2026, 1, 15, 12);

TEST(ApiError, CodesTitlesAndHintsVerbatim) {
  struct Row {
    ApiError error;
    const char* code;
    const char* title;
    const char* hint;
  };
  // The second field is the detail, and its use depends on the kind. QuotaDaily and Blocked set it
  // inside a sentence, Other puts it after a fixed beginning, and TooLong shows it as the whole
  // hint, with a standard sentence when it is empty. Code and title depend on the kind alone.
  const Row rows[] = {
      {{K::NoKey, ""}, "no_key", "No key", "Enter a free Gemini key in Settings (Key)."},
      {{K::BadKey, ""},
       "bad_key",
       "The key does not work",
       "Google does not accept this key. Check that you copied the whole key, or create a new one "
       "at aistudio.google.com/apikey."},
      {{K::Credits, ""},
       "credits",
       "The key's project is out of credits",
       "The key belongs to a project with billing on that has run out of credits. Create a key in "
       "a new project without billing \xE2\x80\x93 it is free."},
      {{K::QuotaDaily, "10:00"},
       "quota_daily",
       "Daily limit reached",
       "The free Gemini limit for today is used up. It resets around 10:00."},
      {{K::RateLimited, ""},
       "rate_limited",
       "Too many requests",
       "Too many requests in a minute. Try again in a minute."},
      {{K::Thinking, ""},
       "thinking",
       "The model does not support this setting",
       "Gemini is not accepting the request right now. Try again in a minute."},
      {{K::ModelGone, ""},
       "model_gone",
       "The model is no longer available",
       "The Gemini model is temporarily unavailable. Try later or update Velorin."},
      {{K::Network, ""},
       "network",
       "No connection",
       "Could not reach Gemini. Check your internet connection."},
      {{K::Timeout, ""},
       "timeout",
       "Gemini is not answering",
       "Gemini did not answer within 30 s. Try again."},
      {{K::Overloaded, ""},
       "overloaded",
       "Gemini is overloaded",
       "Google's servers are overloaded right now. Try again in a few seconds."},
      {{K::Blocked, "SAFETY"},
       "blocked",
       "Gemini declined to answer",
       "Gemini did not process this text (reason: SAFETY). Try another mode or a shorter excerpt."},
      {{K::Empty, ""}, "empty", "Empty answer", "Gemini returned an empty answer. Try again."},
      {{K::TooLong, ""}, "too_long", "The text is too long", "Select a shorter excerpt."},
      {{K::TooLong, "At most 20000 characters."},
       "too_long",
       "The text is too long",
       "At most 20000 characters."},
      {{K::Other, "per daug bandymų"},
       "other",
       "Failed",
       "Gemini returned an error: per daug bandymų"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.code);
    EXPECT_EQ(api_error_code(row.error.kind), row.code);
    EXPECT_EQ(api_error_title(row.error.kind), row.title);
    EXPECT_EQ(error_hint(row.error), row.hint);
  }
}

TEST(ApiError, ClassifiesStatusAndBody) {
  const std::string long_message(500, 'x');
  // 400 characters in 800 bytes. The cut at 300 characters leaves 600 bytes, hence substr(0, 600)
  // below; a cut at 300 bytes would leave only 150 characters.
  const std::string long_accented = [] {
    std::string s;
    for (int i = 0; i < 400; ++i) s += "\xC5\xA1";  // š, two bytes each
    return s;
  }();
  struct Row {
    uint16_t status;
    std::string body;
    ApiError expected;
  };
  // Some marks are found outside the message and in any case: "Api_Key_Invalid" sits in the
  // details of a 400, "PERDAY" in those of a 429. Only 500, 502, 503 and 504 count as overloaded;
  // 501 and 505 fall through to Other. The detail of Other is the status, a colon and the message,
  // so an empty body with 505 gives "505: " with nothing after the space.
  const Row rows[] = {
      // 400: the thinking tests come first, then the key, then the model.
      {400,
       R"({"error":{"message":"Thinking level is not supported for this model."}})",
       {K::Thinking, ""}},
      {400,
       R"({"error":{"message":"Thinking is not supported","status":"API_KEY_INVALID"}})",
       {K::Thinking, ""}},
      {400,
       R"({"error":{"message":"Bad request","details":[{"reason":"Api_Key_Invalid"}]}})",
       {K::BadKey, ""}},
      {400,
       R"({"error":{"message":"API key not valid. Please pass a valid API key."}})",
       {K::BadKey, ""}},
      {400,
       R"({"error":{"message":"This model is no longer available to new users."}})",
       {K::ModelGone, ""}},
      {400,
       R"({"error":{"message":"Invalid JSON payload"}})",
       {K::Other, "400: Invalid JSON payload"}},
      // The message is the whole body when the body has no usable error message.
      {400, "thinking level", {K::Thinking, ""}},
      {400, R"({"error":{"message":42}})", {K::Other, R"(400: {"error":{"message":42}})"}},
      {400, R"({"error":"plain"})", {K::Other, R"(400: {"error":"plain"})"}},
      // Unicode lower case: the Kelvin sign lowers to an ASCII k.
      {400, "THIN\xE2\x84\xAAING LEVEL", {K::Thinking, ""}},
      {401, "", {K::BadKey, ""}},
      {403, "<html>Forbidden</html>", {K::BadKey, ""}},
      {402, "{}", {K::Credits, ""}},
      {404, R"({"error":{"message":"models/x is not found"}})", {K::ModelGone, ""}},
      {429,
       R"({"error":{"message":"Quota exceeded: GenerateRequestsPerDayPerProjectPerModel"}})",
       {K::QuotaDaily, "10:00"}},
      {429,
       R"({"error":{"message":"Resource exhausted","details":"PERDAY"}})",
       {K::QuotaDaily, "10:00"}},
      {429,
       R"({"error":{"message":"Quota exceeded: GenerateRequestsPerMinute"}})",
       {K::RateLimited, ""}},
      {500, "", {K::Overloaded, ""}},
      {502, "<html><body>Bad Gateway</body></html>", {K::Overloaded, ""}},
      {503, R"({"error":{"message":"The model is overloaded."}})", {K::Overloaded, ""}},
      {504, "", {K::Overloaded, ""}},
      {501, "Not Implemented", {K::Other, "501: Not Implemented"}},
      {505, "", {K::Other, "505: "}},
      {0, R"({"error":{"message":"stream broke"}})", {K::Other, "0: stream broke"}},
      {418, long_message, {K::Other, "418: " + std::string(300, 'x')}},
      // 300 characters, not bytes, and the case as received.
      {418,
       R"({"error":{"message":")" + long_accented + R"("}})",
       {K::Other, "418: " + long_accented.substr(0, 600)}},
      {418, R"({"error":{"message":"Mixed CASE"}})", {K::Other, "418: Mixed CASE"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.status << " " << row.body.substr(0, 80));
    // The time matters only to the QuotaDaily rows, whose detail is the reset time. The comparison
    // covers the detail as well as the kind.
    EXPECT_EQ(classify_api_error(row.status, row.body, kJanuary), row.expected);
  }
}

TEST(ApiError, InvalidUtf8InTheBodyIsReplaced) {
  // The byte FF cannot occur in UTF-8. It becomes U+FFFD, the three bytes EF BF BD, and the text
  // around it stays. The space after each escape is needed: a "b" directly behind it would be read
  // as another hex digit.
  const ApiError error = classify_api_error(418, "bad \xFF byte", kJanuary);
  EXPECT_EQ(error, (ApiError{K::Other, "418: bad \xEF\xBF\xBD byte"}));
}

TEST(ApiError, DailyResetAcrossTheClockChangeWeeks) {
  struct Row {
    WallTime now;
    const char* reset;
  };
  // The quota resets at the next midnight in Los Angeles, given as Vilnius time. The zones are
  // usually 10 hours apart, but 9 between their clock changes in March and again in autumn. The
  // offsets that count are those at the reset, not now: at 08:30 UTC on 8 March Los Angeles is
  // still on winter time, yet its next midnight is 07:00 UTC on the 9th, so the answer is 09:00.
  const Row rows[] = {
      {utc(2026, 1, 15, 12), "10:00"},
      {utc(2026, 1, 15, 5), "10:00"},  // still the 14th in Los Angeles
      // Los Angeles moves to summer time on 8 March 2026 (10:00 UTC), Vilnius on 29 March.
      {utc(2026, 3, 8, 7, 30), "10:00"},  // 7 March 23:30 there: resets at 00:00 PST
      {utc(2026, 3, 8, 8, 30), "09:00"},  // 8 March 00:30 there: resets at 00:00 PDT
      {utc(2026, 3, 15, 12), "09:00"},
      {utc(2026, 3, 28, 6), "09:00"},  // resets 28 March 07:00 UTC, still winter in Vilnius
      {utc(2026, 3, 29, 6), "10:00"},  // resets 29 March 07:00 UTC, summer in Vilnius
      {utc(2026, 7, 1, 12), "10:00"},
      // Vilnius leaves summer time on 25 October 2026 (01:00 UTC), Los Angeles on 1 November.
      {utc(2026, 10, 24, 6), "10:00"},     // resets 24 October 07:00 UTC
      {utc(2026, 10, 25, 6), "09:00"},     // resets 25 October 07:00 UTC, winter in Vilnius
      {utc(2026, 11, 1, 6), "09:00"},      // 31 October there: resets 1 November 00:00 PDT
      {utc(2026, 11, 1, 8, 30), "10:00"},  // 1 November 01:30 PDT: resets 2 November 00:00 PST
      {utc(2026, 12, 31, 23), "10:00"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(date::format("%F %R UTC", date::floor<std::chrono::minutes>(row.now)));
    EXPECT_EQ(quota_reset_time(row.now), row.reset);
    // The classifier must give the same reset time as the direct call. The body is bare text, not
    // JSON, and the daily mark is still found in it.
    EXPECT_EQ(classify_api_error(429, "perDay", row.now), (ApiError{K::QuotaDaily, row.reset}));
  }
}

}  // namespace
}  // namespace velorin
