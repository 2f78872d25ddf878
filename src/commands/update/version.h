#pragma once
// Release versions as numbers: "0.6.18" is newer than "0.6.9", and only a strictly newer
// version counts as an update, so an older or equal one (a replayed manifest) never installs.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace velorin {

// Dotted decimal numbers ("1", "0.7", "0.6.18", "1.2.3.4"): one to four parts, each of at most
// 18 digits; anything else (signs, blanks, suffixes such as "-beta", empty parts) is refused.
std::optional<std::vector<uint64_t>> parse_version(std::string_view text);

// True when `candidate` is a higher version than `current`; missing parts count as 0, so
// "0.7" and "0.7.0" are equal. False when either text is no version.
bool is_newer_version(std::string_view candidate, std::string_view current);

}  // namespace velorin
