#pragma once
// Whether a captured or pasted text is a web address to read instead of sending it as it is.
#include <optional>
#include <string>
#include <string_view>

namespace velorin {

inline constexpr size_t kMaxLinkBytes = 2048;

// The normalised address (the parser's serialisation) of a text that is one http, https or
// "www." address on a public named host; none for anything else, bare IP addresses included.
std::optional<std::string> detect_link(std::string_view text);

}  // namespace velorin
