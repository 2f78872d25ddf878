#pragma once
// The mode the menu preselects for a captured text, from what the text looks like: a scam
// message, an e-mail, a foreign-language text or legal language. Fixed keyword lists and
// thresholds, the first rule that fires wins.
#include <optional>
#include <string>
#include <string_view>

#include "core/mode.h"

namespace velorin {

// None for short texts and for texts no rule recognises. No side effects; cannot fail.
std::optional<Mode> pick_suggestion(std::string_view text);

// The whole-string Unicode lower case (a capital sigma ending a word becomes the final sigma).
// Invalid UTF-8 is read as U+FFFD.
std::string unicode_lower(std::string_view text);

}  // namespace velorin
