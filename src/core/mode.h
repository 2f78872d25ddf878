#pragma once
// The vocabulary of answer modes and the small enumerations stored with the settings.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace velorin {

// In the order of the mode table (core/mode_table.h), which holds each mode's id and traits.
enum class Mode : uint8_t {
  Summary,
  Gist,
  FactCheck,
  EmailAnalysis,
  Reply,
  Scam,
  Explain,
  Proofread,
  Rewrite,
  Translate,
};

enum class Place : uint8_t { Window, Inline, Browser };
enum class AnswerLanguage : uint8_t { Lt, En, AsText };
enum class Theme : uint8_t { Light, Dark };
enum class Output : uint8_t { Markdown, Plain, Json };

std::string_view mode_id(Mode mode);
// Exact, case-sensitive match of the whole text against the ten ids.
Result<Mode> parse_mode_key(std::string_view text);

std::string_view place_id(Place place);
Result<Place> parse_place(std::string_view text);
std::string_view answer_language_id(AnswerLanguage language);
Result<AnswerLanguage> parse_answer_language(std::string_view text);
std::string_view theme_id(Theme theme);
Result<Theme> parse_theme(std::string_view text);
std::string_view output_id(Output output);

}  // namespace velorin
