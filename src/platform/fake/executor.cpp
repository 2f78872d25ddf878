/*
 * Runs queued tasks one at a time on the caller's thread, in the order they were accepted, and
 * drops new ones while refusing.
 */
#include "platform/fake/executor.h"

namespace velorin::fake {

bool ManualExecutor::push(Task task) {
  std::lock_guard lock(mutex_);
  if (refusing_) return false;
  queue_.push_back(std::move(task));
  return true;
}

void ManualExecutor::set_refusing(bool refusing) {
  std::lock_guard lock(mutex_);
  refusing_ = refusing;
}

size_t ManualExecutor::run_all() {
  size_t count = 0;
  for (;;) {
    Task task;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) return count;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    // The lock is released by now, so a task may spawn another without deadlocking.
    task();
    ++count;
  }
}

size_t ManualExecutor::pending() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

}  // namespace velorin::fake
