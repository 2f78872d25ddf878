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

#include <functional>
#include <set>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace velorin {

// The deepest nesting of arrays and objects taken from outside. The program's own messages need
// a handful of levels; copying, writing or comparing a value recurses once per level, so a
// deeper one could exhaust the stack.
inline constexpr int kMaxJsonDepth = 64;

// True, after setting `too_deep`, when a parser event starts an array or object nested deeper than
// kMaxJsonDepth; a parser callback returns false then, which discards the value.
inline bool starts_too_deep(int depth, nlohmann::detail::parse_event_t event, bool& too_deep) {
  using nlohmann::detail::parse_event_t;
  // `depth` counts the arrays and objects around the one that starts.
  if ((event == parse_event_t::object_start || event == parse_event_t::array_start) &&
      depth >= kMaxJsonDepth)
    too_deep = true;
  return too_deep;
}

// A parser callback that refuses nesting deeper than kMaxJsonDepth and records it in `too_deep`,
// for a parse that keeps the parser's own error messages.
template <class J = json>
auto depth_limit(bool& too_deep) {
  return [&too_deep](int depth, nlohmann::detail::parse_event_t event, J&) {
    return !starts_too_deep(depth, event, too_deep);
  };
}

// Parses a whole JSON text as `J::parse(text, nullptr, false)` does, and refuses one nested
// deeper than kMaxJsonDepth (the parser itself keeps its levels on the heap). Never throws.
template <class J = json>
Result<J> parse_json_bounded(std::string_view text) {
  bool too_deep = false;
  J value = J::parse(text.begin(), text.end(), depth_limit<J>(too_deep), false);
  if (value.is_discarded()) return fail("invalid JSON");
  if (too_deep) return fail("JSON nested too deeply");
  return value;
}

// True when `value` holds arrays or objects nested deeper than `limit`; walks without
// recursion, for values that arrived from outside already parsed.
template <class J>
bool nested_deeper_than(const J& value, int limit) {
  std::vector<std::pair<const J*, int>> pending{{&value, 0}};
  while (!pending.empty()) {
    auto [item, depth] = pending.back();
    pending.pop_back();
    if (!item->is_structured()) continue;
    if (depth >= limit) return true;
    for (const J& child : *item) pending.emplace_back(&child, depth + 1);
  }
  return false;
}

// Parses a whole JSON text, refusing what a lenient read would let through: a member that
// occurs twice in one object, anything but white space after the value, and nesting deeper
// than kMaxJsonDepth. Never throws. `on_key`, when given, sees every member name in the order
// of the text, with the number of objects and arrays around it (1 for the outermost object).
template <class J = json>
Result<J> parse_strict(std::string_view text,
                       const std::function<void(int, const std::string&)>& on_key = {}) {
  std::vector<std::set<std::string>> keys;
  std::string duplicate;
  bool too_deep = false;
  auto callback = [&](int depth, nlohmann::detail::parse_event_t event, J& parsed) {
    using nlohmann::detail::parse_event_t;
    if (starts_too_deep(depth, event, too_deep)) return false;
    if (event == parse_event_t::object_start) {
      keys.emplace_back();
    } else if (event == parse_event_t::object_end) {
      if (!keys.empty()) keys.pop_back();
    } else if (event == parse_event_t::key && !keys.empty()) {
      const auto& key = parsed.template get_ref<const std::string&>();
      if (!keys.back().insert(key).second && duplicate.empty()) duplicate = key;
      if (on_key) on_key(depth, key);
    }
    return true;
  };
  J value = J::parse(text.begin(), text.end(), callback, false);
  if (value.is_discarded()) return fail("invalid JSON");
  if (too_deep) return fail("JSON nested too deeply");
  if (!duplicate.empty()) return fail("duplicate field `" + duplicate + "`");
  return value;
}

}  // namespace velorin
