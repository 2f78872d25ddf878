#pragma once
// The main thread: its event loop and dispatch onto it.
#include <functional>
#include <future>
#include <type_traits>

namespace velorin {

class MainLoop {
 public:
  virtual ~MainLoop() = default;
  // Queues `fn` to run on the main thread, in order of posting.
  virtual void post(std::function<void()> fn) = 0;
  virtual bool on_main_thread() const = 0;
  // Runs the loop until quit(); returns the code given to quit().
  virtual int run() = 0;
  virtual void quit(int code) = 0;

  // Runs `fn` on the main thread and waits for its value; runs it directly when already there.
  template <class F>
  auto invoke(F&& fn) -> std::invoke_result_t<F> {
    using R = std::invoke_result_t<F>;
    if (on_main_thread()) return fn();
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(fn));
    auto done = task->get_future();
    post([task] { (*task)(); });
    return done.get();
  }
};

}  // namespace velorin
