#pragma once
// The test thread plays the main thread: whatever is posted runs when the test pumps.
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/main_loop.h"

namespace velorin::fake {

class FakeMainLoop final : public MainLoop {
 public:
  FakeMainLoop() : main_(std::this_thread::get_id()) {}
  void post(std::function<void()> fn) override;
  bool on_main_thread() const override { return std::this_thread::get_id() == main_; }
  int run() override;
  void quit(int code) override;

  // Runs what is queued, and what that queues, until nothing is left. Returns how many ran.
  size_t run_pending();
  // Pumps until `done()` holds or `real_timeout` passes; for work that other threads finish.
  bool pump_until(const std::function<bool()>& done,
                  std::chrono::milliseconds real_timeout = std::chrono::seconds(60));
  bool quit_requested() const;
  int exit_code() const;

 private:
  std::thread::id main_;
  mutable std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> queue_;
  bool quit_ = false;         // quit() was ever called
  size_t pending_quits_ = 0;  // each ends one run, as a quit queued on a real loop does
  int code_ = 0;
};

}  // namespace velorin::fake
