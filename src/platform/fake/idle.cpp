/*
 * Guards the idle time with a mutex, so one thread may set it while another reads.
 */
#include "platform/fake/idle.h"

namespace velorin::fake {

std::optional<std::chrono::milliseconds> FakeIdle::idle_for() {
  std::lock_guard lock(mutex_);
  return idle_;
}

void FakeIdle::set_idle(std::optional<std::chrono::milliseconds> idle) {
  std::lock_guard lock(mutex_);
  idle_ = idle;
}

}  // namespace velorin::fake
