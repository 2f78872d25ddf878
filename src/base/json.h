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

#include <set>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace velorin {

// Parses a whole JSON text, refusing what a lenient read would let through: a member that
// occurs twice in one object, and anything but white space after the value. Never throws.
template <class J = json>
Result<J> parse_strict(std::string_view text) {
  std::vector<std::set<std::string>> keys;
  std::string duplicate;
  auto callback = [&](int, nlohmann::detail::parse_event_t event, J& parsed) {
    using nlohmann::detail::parse_event_t;
    if (event == parse_event_t::object_start) {
      keys.emplace_back();
    } else if (event == parse_event_t::object_end) {
      if (!keys.empty()) keys.pop_back();
    } else if (event == parse_event_t::key && !keys.empty()) {
      const auto& key = parsed.template get_ref<const std::string&>();
      if (!keys.back().insert(key).second && duplicate.empty()) duplicate = key;
    }
    return true;
  };
  J value = J::parse(text.begin(), text.end(), callback, false);
  if (value.is_discarded()) return fail("invalid JSON");
  if (!duplicate.empty()) return fail("duplicate field `" + duplicate + "`");
  return value;
}

}  // namespace velorin
