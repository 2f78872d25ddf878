/*
 * Serves two durations that can be set from one thread and read from another: one under a mutex,
 * the other in an atomic.
 */
#pragma once
// Idle time and the double-click time, as a test sets them.
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>

#include "platform/idle.h"

namespace velorin::fake {

class FakeIdle final : public IdleTime {
 public:
  std::optional<std::chrono::milliseconds> idle_for() override;
  std::chrono::milliseconds double_click_time() override { return double_click_.load(); }
  void set_idle(std::optional<std::chrono::milliseconds> idle);
  void set_double_click_time(std::chrono::milliseconds t) { double_click_.store(t); }

 private:
  mutable std::mutex mutex_;
  // Holds a zero duration, not an empty optional, until set_idle() replaces it.
  std::optional<std::chrono::milliseconds> idle_ = std::chrono::milliseconds(0);
  std::atomic<std::chrono::milliseconds> double_click_{std::chrono::milliseconds(500)};
};

}  // namespace velorin::fake
