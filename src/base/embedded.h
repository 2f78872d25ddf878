#pragma once
// Data files compiled into the program (any folder named "data" under src/).
#include <optional>
#include <string_view>

namespace velorin {

// The bytes of the file at `path` below src/, e.g. "core/data/prompt_santrauka.txt".
std::optional<std::string_view> embedded_file(std::string_view path);

}  // namespace velorin
