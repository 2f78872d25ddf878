#include "base/executor.h"

#include <system_error>

namespace velorin {

ThreadPool::~ThreadPool() {
  stop();
}

void ThreadPool::stop() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Taken out under the lock: once stopping, no submit adds a thread, so this is all of them.
    threads.swap(threads_);
  }
  wake_.notify_all();
  for (auto& t : threads) t.join();
}

bool ThreadPool::submit(Task task) {
  std::lock_guard lock(mutex_);
  if (stopping_) return false;
  queue_.push_back(std::move(task));
  if (queue_.size() > threads_.size() - busy_) {
    try {
      threads_.emplace_back([this] { work(); });
      return true;
    } catch (const std::system_error&) {
      // No new thread: a thread that exists takes the task once it is free; without one the
      // task would never run.
      if (threads_.empty()) {
        queue_.pop_back();
        return false;
      }
    }
  }
  wake_.notify_one();
  return true;
}

void ThreadPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping, and everything queued is done
    Task task = std::move(queue_.front());
    queue_.pop_front();
    ++busy_;
    lock.unlock();
    task();
    task = nullptr;
    lock.lock();
    --busy_;
  }
}

ThreadExecutor::~ThreadExecutor() {
  tasks_.stop();
  blocking_.stop();
}

}  // namespace velorin
