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
  virtual void spawn(Task task) = 0;
  virtual void spawn_blocking(Task task) = 0;
};

// A pool of threads that grows whenever queued work outnumbers its idle threads, so a task
// that waits for a long time never holds up another. Threads are kept for reuse.
class ThreadPool {
 public:
  ThreadPool() = default;
  ~ThreadPool();  // finishes queued work, then joins
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;
  void submit(Task task);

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
  void spawn(Task task) override { tasks_.submit(std::move(task)); }
  void spawn_blocking(Task task) override { blocking_.submit(std::move(task)); }

 private:
  ThreadPool tasks_;
  ThreadPool blocking_;
};

}  // namespace velorin
