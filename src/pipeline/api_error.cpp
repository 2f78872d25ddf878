/*
 * Turns a refused API response into an error kind plus optional data, and turns that pair into the
 * wording shown to the user. The classifier looks at the status first; for 400 and 429 it also
 * searches lower-cased text from the body, and what it cannot place becomes Other with the status
 * and message as data. Only a daily quota refusal needs the clock: its reset time is computed
 * during classification and stored as text, so the hint built later just inserts it. Code and
 * title come from one table indexed by the kind, while the hint is chosen by a switch.
 */
#include "pipeline/api_error.h"

#include <date/tz.h>
#include <fmt/format.h>

#include <array>
#include <exception>

#include "base/json.h"
#include "base/text.h"

namespace velorin {
namespace {

struct KindText {
  std::string_view code;
  std::string_view title;
};

// Indexed by the numeric value of ApiErrorKind, so the rows must keep the order of the
// enumerators: QuotaDaily is 3 and finds "quota_daily". A kind inserted in the middle needs its
// row at the same place, or each later kind reports its neighbour's code and title.
constexpr std::array<KindText, 14> kKinds = {{
    {"no_key", "No key"},
    {"bad_key", "The key does not work"},
    {"credits", "The key's project is out of credits"},
    {"quota_daily", "Daily limit reached"},
    {"rate_limited", "Too many requests"},
    {"thinking", "The model does not support this setting"},
    {"model_gone", "The model is no longer available"},
    {"network", "No connection"},
    {"timeout", "Gemini is not answering"},
    {"overloaded", "Gemini is overloaded"},
    {"blocked", "Gemini declined to answer"},
    {"empty", "Empty answer"},
    {"too_long", "The text is too long"},
    {"other", "Failed"},
}};

// Lower case for substring tests against ASCII needles. Of all Unicode lower-case mappings only
// these two yield ASCII letters; every other character can neither make nor break a match.
std::string lower_for_match(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 'A' && c <= 'Z') {
      out += static_cast<char>(c - 'A' + 'a');
    } else if (text.substr(i, 3) == "\xE2\x84\xAA") {  // KELVIN SIGN
      out += 'k';
      // The loop's own ++i adds the third byte of the character.
      i += 2;
    } else if (text.substr(i, 2) == "\xC4\xB0") {  // CAPITAL I WITH DOT ABOVE
      // The mapping is "i" plus a combining dot, so two bytes become three and the result may
      // outgrow the reserved size.
      out += "i\xCC\x87";
      i += 1;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

}  // namespace

std::string_view api_error_code(ApiErrorKind kind) {
  return kKinds[static_cast<size_t>(kind)].code;
}

std::string_view api_error_title(ApiErrorKind kind) {
  return kKinds[static_cast<size_t>(kind)].title;
}

std::string error_hint(const ApiError& error) {
  switch (error.kind) {
    case ApiErrorKind::NoKey:
      return fmt::format("Enter a free Gemini key in Settings ({}).", kKeyTabName);
    case ApiErrorKind::BadKey:
      return "Google does not accept this key. Check that you copied the whole key, or create a "
             "new one at aistudio.google.com/apikey.";
    case ApiErrorKind::Credits:
      return "The key belongs to a project with billing on that has run out of credits. Create a "
             "key in a new project without billing \u2013 it is free.";
    case ApiErrorKind::QuotaDaily:
      return fmt::format("The free Gemini limit for today is used up. It resets around {}.",
                         error.data);
    case ApiErrorKind::RateLimited:
      return "Too many requests in a minute. Try again in a minute.";
    case ApiErrorKind::Thinking:
      return "Gemini is not accepting the request right now. Try again in a minute.";
    case ApiErrorKind::ModelGone:
      return "The Gemini model is temporarily unavailable. Try later or update Velorin.";
    case ApiErrorKind::Network:
      return "Could not reach Gemini. Check your internet connection.";
    case ApiErrorKind::Timeout:
      return "Gemini did not answer within 30 s. Try again.";
    case ApiErrorKind::Overloaded:
      return "Google's servers are overloaded right now. Try again in a few seconds.";
    case ApiErrorKind::Blocked:
      return fmt::format(
          "Gemini did not process this text (reason: {}). Try another mode or a shorter excerpt.",
          error.data);
    case ApiErrorKind::Empty:
      return "Gemini returned an empty answer. Try again.";
    case ApiErrorKind::TooLong:
      // Data replaces the whole hint here, whereas the other kinds that use it insert it into a
      // sentence.
      return error.data.empty() ? "Select a shorter excerpt." : error.data;
    case ApiErrorKind::Other:
      return fmt::format("Gemini returned an error: {}", error.data);
  }
  return {};
}

std::string quota_reset_time(WallTime now) {
  try {
    const auto utc = date::floor<std::chrono::seconds>(now);
    const date::zoned_seconds pacific("America/Los_Angeles", utc);
    // The day is cut off in Los Angeles local time, not UTC. At 05:00 UTC in winter it is still
    // 21:00 of the previous day there, so the next midnight is 3 hours away; counting from the UTC
    // date would give 27.
    const auto today = date::floor<date::days>(pacific.get_local_time());
    // Midnight in Los Angeles is never skipped or doubled by its clock changes.
    const date::zoned_seconds reset("America/Los_Angeles", today + date::days{1},
                                    date::choose::earliest);
    // Converts the same instant through system time, so each zone applies its own offset. Midnight
    // is usually 10:00 in Vilnius, but 09:00 in the weeks when only one of the two places is on
    // summer time.
    const date::zoned_seconds vilnius("Europe/Vilnius", reset.get_sys_time());
    const auto local = vilnius.get_local_time();
    const date::hh_mm_ss clock_time{local - date::floor<date::days>(local)};
    return fmt::format("{:02}:{:02}", clock_time.hours().count(), clock_time.minutes().count());
  } catch (const std::exception&) {
    // No time-zone data on this system: the time it is for most of the year.
    return "10:00";
  }
}

ApiError classify_api_error(uint16_t status, std::string_view body_text, WallTime now) {
  const std::string body = to_valid_utf8(body_text);
  // The whole body stands in as the message unless a string is found at error.message, so plain
  // text or HTML can still be matched and reported.
  std::string message = body;
  auto bounded = parse_json_bounded(body);
  // A failed parse leaves a null value, which the object test below skips.
  const json parsed = bounded ? std::move(bounded).value() : json();
  if (parsed.is_object()) {
    auto error = parsed.find("error");
    if (error != parsed.end() && error->is_object()) {
      auto text = error->find("message");
      if (text != error->end() && text->is_string()) message = text->get<std::string>();
    }
  }
  const std::string message_lc = lower_for_match(message);
  const std::string body_lc = lower_for_match(body);

  switch (status) {
    case 400:
      if (contains(message_lc, "thinking level") || contains(message_lc, "thinking is not"))
        return {ApiErrorKind::Thinking, {}};
      // The key code is sought in the whole body because it can sit outside the message field.
      if (contains(body_lc, "api_key_invalid") || contains(message_lc, "api key not valid"))
        return {ApiErrorKind::BadKey, {}};
      if (contains(message_lc, "no longer available")) return {ApiErrorKind::ModelGone, {}};
      break;
    case 401:
    case 403:
      return {ApiErrorKind::BadKey, {}};
    case 402:
      return {ApiErrorKind::Credits, {}};
    case 404:
      return {ApiErrorKind::ModelGone, {}};
    case 429:
      // Both limits arrive as 429, so the daily one is tested first. The needle is lower case like
      // the text: "RequestsPerDay" becomes "requestsperday" and matches.
      if (contains(body_lc, "perday")) return {ApiErrorKind::QuotaDaily, quota_reset_time(now)};
      return {ApiErrorKind::RateLimited, {}};
    case 500:
    case 502:
    case 503:
    case 504:
      return {ApiErrorKind::Overloaded, {}};
    default:
      break;
  }
  return {ApiErrorKind::Other, fmt::format("{}: {}", status, first_code_points(message, 300))};
}

}  // namespace velorin
