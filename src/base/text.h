#pragma once
// Small text helpers shared across modules.
#include <string>
#include <string_view>

namespace velorin {

bool is_valid_utf8(std::string_view bytes);
// Replaces every invalid sequence with U+FFFD.
std::string to_valid_utf8(std::string_view bytes);
// Trims ASCII white space (space, tab, CR, LF, FF, VT) from both ends.
std::string_view trim_ascii(std::string_view s);
std::string ascii_lower(std::string_view s);

}  // namespace velorin
