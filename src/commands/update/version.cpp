/*
 * Reads dotted versions into number lists and compares them part by part, so 0.6.18 ranks above
 * 0.6.9.
 */
#include "commands/update/version.h"

#include <algorithm>

namespace velorin {

std::optional<std::vector<uint64_t>> parse_version(std::string_view text) {
  std::vector<uint64_t> parts;
  size_t i = 0;
  for (;;) {
    const size_t start = i;
    uint64_t value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      value = value * 10 + static_cast<uint64_t>(text[i] - '0');
      ++i;
    }
    const size_t digits = i - start;
    // A longer run may have wrapped `value`, but it is refused here before use; 18 digits always
    // fit.
    if (digits == 0 || digits > 18) return std::nullopt;
    parts.push_back(value);
    if (parts.size() > 4) return std::nullopt;
    if (i == text.size()) return parts;
    if (text[i] != '.') return std::nullopt;
    ++i;
  }
}

bool is_newer_version(std::string_view candidate, std::string_view current) {
  auto a = parse_version(candidate);
  auto b = parse_version(current);
  if (!a || !b) return false;
  const size_t n = std::max(a->size(), b->size());
  // Without padding, the longer list would win: {0, 7, 0} would rank above {0, 7}.
  a->resize(n, 0);
  b->resize(n, 0);
  return *a > *b;
}

}  // namespace velorin
