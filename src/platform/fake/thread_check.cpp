/*
 * Checks the calling thread against a main loop and hands a mismatch to one process-wide handler,
 * with a single mutex held both while it is replaced and while it runs.
 */
#include "platform/fake/thread_check.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace velorin::fake {
namespace {
std::mutex handler_mutex;
std::function<void(const std::string&)>& handler() {
  static std::function<void(const std::string&)> h;
  return h;
}
}  // namespace

void set_thread_violation_handler(std::function<void(const std::string&)> h) {
  std::lock_guard lock(handler_mutex);
  handler() = std::move(h);
}

void require_main_thread(const MainLoop& loop, const char* call) {
  if (loop.on_main_thread()) return;
  // std::mutex does not nest, so the handler must not install another handler or fail this check
  // itself.
  std::lock_guard lock(handler_mutex);
  const std::string what = std::string(call) + " called off the main thread";
  if (handler()) {
    handler()(what);
  } else {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::abort();
  }
}

}  // namespace velorin::fake
