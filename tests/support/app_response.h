#pragma once
// Reading the replies of the App's own address space in tests.
#include <string>
#include <string_view>

#include "platform/windows.h"

namespace velorin::testing {

// The value of the header `name` of `r`, or "" when it has none.
inline std::string header(const AppResponse& r, std::string_view name) {
  for (const auto& [key, value] : r.headers)
    if (key == name) return value;
  return "";
}

}  // namespace velorin::testing
