#pragma once
// JSON conventions of the program: maps are written with sorted keys (nlohmann's default
// object), records field by field in declared order (ordered_json), and text from outside is
// never allowed to make a dump throw.
#include <nlohmann/json.hpp>
#include <string>

namespace velorin {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

// Compact dump that replaces invalid UTF-8 instead of throwing.
template <class J>
std::string dump_compact(const J& value) {
  return value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

// Pretty dump with two-space indentation, invalid UTF-8 replaced.
template <class J>
std::string dump_pretty(const J& value) {
  return value.dump(2, ' ', false, nlohmann::detail::error_handler_t::replace);
}

}  // namespace velorin
