#pragma once
// The asynchronous runtime: tasks that wait on the network, and a separate pool for blocking
// work (pasting, message boxes, name resolution, HTML extraction), so one never starves the
// other. Cancellation is by std::stop_token, handed to a task by whoever owns its stop_source.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace velorin {

using Task = std::function<void()>;

class Executor {
 public:
  virtual ~Executor() = default;
  // False when the task was refused and will never run: the runtime is ending, or no thread
  // could be started for it.
  virtual bool spawn(Task task) = 0;
  virtual bool spawn_blocking(Task task) = 0;
};

// A pool of threads that grows whenever queued work outnumbers its idle threads, so a task
// that waits for a long time never holds up another. Threads are kept for reuse.
class ThreadPool {
 public:
  ThreadPool() = default;
  ~ThreadPool();  // stop()
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;
  // False when the pool is stopping, or when no thread could be started and none exists to
  // take the task later.
  bool submit(Task task);
  // Refuses new work, finishes what was queued before, then joins every thread. Safe to call
  // more than once; the first call waits, later ones return at once.
  void stop();

 private:
  void work();
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> queue_;
  std::vector<std::thread> threads_;
  size_t busy_ = 0;
  bool stopping_ = false;
};

class ThreadExecutor final : public Executor {
 public:
  // The tasks end first: one still at work may hand blocking work to the other pool and wait
  // for it.
  ~ThreadExecutor() override;
  bool spawn(Task task) override { return tasks_.submit(std::move(task)); }
  bool spawn_blocking(Task task) override { return blocking_.submit(std::move(task)); }

 private:
  ThreadPool tasks_;
  ThreadPool blocking_;
};

}  // namespace velorin
