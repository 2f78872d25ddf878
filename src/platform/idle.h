#pragma once
// How long the user has not touched keyboard or mouse.
#include <chrono>
#include <optional>

namespace velorin {

class IdleTime {
 public:
  virtual ~IdleTime() = default;
  virtual std::optional<std::chrono::milliseconds> idle_for() = 0;
  // The system's double-click interval.
  virtual std::chrono::milliseconds double_click_time() = 0;
};

}  // namespace velorin
