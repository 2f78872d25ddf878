#pragma once
// A main loop over GLib's default context for the desktop tests: the test thread plays the main
// thread and pumps it.
#include <glib.h>

#include <chrono>
#include <functional>
#include <thread>

#include "platform/main_loop.h"
#include "support/wait.h"

namespace velorin::testing {

class GlibTestLoop final : public MainLoop {
 public:
  void post(std::function<void()> fn) override {
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(fn)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }
  bool on_main_thread() const override { return std::this_thread::get_id() == main_; }
  int run() override {
    loop_ = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(loop_);
    g_main_loop_unref(loop_);
    loop_ = nullptr;
    return code_;
  }
  void quit(int code) override {
    code_ = code;
    post([this] {
      if (loop_) g_main_loop_quit(loop_);
    });
  }

 private:
  std::thread::id main_ = std::this_thread::get_id();
  GMainLoop* loop_ = nullptr;
  int code_ = 0;
};

// The desktop tests' wait: pumps the default context until `done` holds, looking again at
// least every 10 ms for a condition that turns true on another thread or in another process
// without posting anything. The guard only turns a hang into a failure; nothing is measured by
// it.
inline bool pump_until(const std::function<bool()>& done,
                       std::chrono::milliseconds guard = kWaitLimit) {
  bool expired = false;
  const guint timer = g_timeout_add(
      static_cast<guint>(guard.count()),
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &expired);
  const guint tick = g_timeout_add(
      10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  while (!done() && !expired) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(tick);
  if (!expired) g_source_remove(timer);
  return done();
}

// Runs every source of the default context that is ready now, without waiting.
inline void pump_pending() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

}  // namespace velorin::testing
