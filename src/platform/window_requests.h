#pragma once
#include <cstddef>
#include <deque>
#include <optional>

namespace velorin {

// What a window was asked to become and has not yet been seen to become. A window manager
// carries out a move or a resize later (hundreds of milliseconds under load), so a read right
// after the request would give the old value; reads answer with the last request instead, until
// the window is seen to have it.
//
// Requests are carried out in order, and several can be merged into the last one: a value seen
// that matches a request confirms it and every earlier one. A value seen that matches no request
// and differs from the value seen before means someone else (the window manager, the user)
// decided: every request is forgotten and reads answer with what the window has.
template <typename T>
class WindowRequests {
 public:
  // `current` is what the window has now, as far as is known.
  void ask(const T& value, const T& current) {
    if (!seen_) seen_ = current;
    if (asked_.empty() && value == current) return;  // nothing to carry out, nothing to wait for
    asked_.push_back(value);
    if (asked_.size() > kMost) asked_.pop_front();
  }

  // The window was seen to have `value`.
  void seen(const T& value) {
    for (size_t i = 0; i < asked_.size(); ++i) {
      if (asked_[i] == value) {
        asked_.erase(asked_.begin(), asked_.begin() + static_cast<std::ptrdiff_t>(i) + 1);
        seen_ = value;
        return;
      }
    }
    if (seen_ && *seen_ != value) asked_.clear();
    seen_ = value;
  }

  void forget() { asked_.clear(); }

  // The value last asked for and not yet seen, if any.
  std::optional<T> pending() const {
    if (asked_.empty()) return std::nullopt;
    return asked_.back();
  }

 private:
  static constexpr size_t kMost = 16;
  std::deque<T> asked_;
  std::optional<T> seen_;
};

}  // namespace velorin
