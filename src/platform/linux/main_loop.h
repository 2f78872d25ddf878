#pragma once
// The main thread's GTK event loop and dispatch onto it.
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "base/result.h"
#include "platform/main_loop.h"

typedef struct _GMainLoop GMainLoop;

namespace velorin::linux_desktop {

// Opens the X display for GTK (never a Wayland one); call once on the main thread before any
// window or loop exists.
Status<> init_gtk();

class GtkMainLoop final : public MainLoop {
 public:
  // Made on the thread that will run the loop: that thread is the main thread. SIGTERM and
  // SIGINT quit the loop with code 0 while it exists.
  GtkMainLoop();
  ~GtkMainLoop() override;
  GtkMainLoop(const GtkMainLoop&) = delete;
  GtkMainLoop& operator=(const GtkMainLoop&) = delete;

  void post(std::function<void()> fn) override;
  bool on_main_thread() const override;
  int run() override;
  void quit(int code) override;

 private:
  static int drain(void* self);
  static int on_signal(void* self);
  void run_queued();

  const std::thread::id main_;
  GMainLoop* loop_;
  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  unsigned drain_source_ = 0;  // the idle source that runs the queue, 0 when none is pending
  int code_ = 0;
  std::vector<unsigned> signal_sources_;
};

}  // namespace velorin::linux_desktop
