#pragma once
// Tasks queue up until the test runs them, on the test's own thread, in order.
#include <deque>
#include <mutex>

#include "base/executor.h"

namespace velorin::fake {

class ManualExecutor final : public Executor {
 public:
  void spawn(Task task) override { push(std::move(task), false); }
  void spawn_blocking(Task task) override { push(std::move(task), true); }
  // Runs queued tasks, and those they spawn, until none is left; returns how many ran.
  size_t run_all();
  size_t pending() const;
  size_t spawned_blocking() const;

 private:
  void push(Task task, bool blocking);
  mutable std::mutex mutex_;
  std::deque<Task> queue_;
  size_t blocking_ = 0;
};

}  // namespace velorin::fake
