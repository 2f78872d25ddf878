// The thread set-up of platform/threads.h on POSIX threads.
#include <pthread.h>
#include <signal.h>

#include "platform/threads.h"

namespace velorin {
namespace {

void* run_body(void* arg) {
  (*static_cast<const std::function<void()>*>(arg))();
  return nullptr;
}

}  // namespace

// `body` is passed by pointer, not copied; joining before the return keeps it alive while the
// thread uses it. False means the thread did not start and `body` never ran.
bool run_with_stack(size_t stack_bytes, const std::function<void()>& body) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread;
  const int started =
      pthread_create(&thread, &attr, run_body, const_cast<std::function<void()>*>(&body));
  pthread_attr_destroy(&attr);
  if (started != 0) return false;
  pthread_join(thread, nullptr);
  return true;
}

void prepare_network_thread(const char* name) {
  pthread_setname_np(pthread_self(), name);
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  // The mask covers the calling thread only, so this must run on the network thread itself.
  // Writing to a connection the peer closed then fails with EPIPE instead of ending the process.
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
}

}  // namespace velorin
