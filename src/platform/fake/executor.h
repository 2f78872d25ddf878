#pragma once
// Tasks queue up until the test runs them, on the test's own thread, in order.
#include <deque>
#include <mutex>

#include "base/executor.h"

namespace velorin::fake {

class ManualExecutor final : public Executor {
 public:
  bool spawn(Task task) override { return push(std::move(task)); }
  bool spawn_blocking(Task task) override { return push(std::move(task)); }
  // While refusing, every spawn fails as a runtime that is ending or out of threads does.
  void set_refusing(bool refusing);
  // Runs queued tasks, and those they spawn, until none is left; returns how many ran.
  size_t run_all();
  size_t pending() const;

 private:
  bool push(Task task);
  mutable std::mutex mutex_;
  std::deque<Task> queue_;
  bool refusing_ = false;
};

}  // namespace velorin::fake
