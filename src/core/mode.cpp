/*
 * Translates the mode and settings enumerations to their text ids and back. Both directions rest
 * on position: an enumerator's value is the index of its id, so parse_id can cast the index it
 * finds straight to the enumeration.
 */
#include "core/mode.h"

#include <fmt/format.h>

#include <array>

#include "core/mode_table.h"

namespace velorin {
namespace {

// The ids in the table's order, as the parser lists them.
constexpr std::array<std::string_view, kModeCount> kModeIds = [] {
  std::array<std::string_view, kModeCount> ids{};
  for (size_t i = 0; i < kModeCount; ++i) ids[i] = kModeTable[i].id;
  return ids;
}();
// The order in these arrays must follow the enumerators in mode.h: "browser" at index 2 is
// Place::Browser. Swapping two ids would silently change the meaning of stored values.
constexpr std::array<std::string_view, 3> kPlaceIds = {"window", "inline", "browser"};
constexpr std::array<std::string_view, 3> kLanguageIds = {"lt", "en", "as_text"};
constexpr std::array<std::string_view, 2> kThemeIds = {"light", "dark"};
constexpr std::array<std::string_view, 3> kOutputIds = {"markdown", "plain", "json"};

// Compares the whole text, case included. For the theme "blue" the error reads "unknown variant
// `blue`, expected `light` or `dark`".
template <class E, size_t N>
Result<E> parse_id(std::string_view text, const std::array<std::string_view, N>& ids,
                   const char* what) {
  for (size_t i = 0; i < N; ++i)
    if (ids[i] == text) return static_cast<E>(i);
  // Two names read "`a` or `b`"; more read "one of `a`, `b`, `c`".
  std::string expected = N > 2 ? "one of " : "";
  for (size_t i = 0; i < N; ++i)
    expected += fmt::format("{}`{}`", i == 0 ? "" : N == 2 ? " or " : ", ", ids[i]);
  return fail(fmt::format("unknown {} `{}`, expected {}", what, text, expected));
}

}  // namespace

std::string_view mode_id(Mode mode) {
  return mode_info(mode).id;
}
Result<Mode> parse_mode_key(std::string_view text) {
  return parse_id<Mode>(text, kModeIds, "variant");
}
std::string_view place_id(Place place) {
  // Unchecked index: the value must be a declared enumerator.
  return kPlaceIds[static_cast<size_t>(place)];
}
Result<Place> parse_place(std::string_view text) {
  return parse_id<Place>(text, kPlaceIds, "variant");
}
std::string_view answer_language_id(AnswerLanguage language) {
  return kLanguageIds[static_cast<size_t>(language)];
}
Result<AnswerLanguage> parse_answer_language(std::string_view text) {
  return parse_id<AnswerLanguage>(text, kLanguageIds, "variant");
}
std::string_view theme_id(Theme theme) {
  return kThemeIds[static_cast<size_t>(theme)];
}
Result<Theme> parse_theme(std::string_view text) {
  return parse_id<Theme>(text, kThemeIds, "variant");
}
std::string_view output_id(Output output) {
  return kOutputIds[static_cast<size_t>(output)];
}

}  // namespace velorin
