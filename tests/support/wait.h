#pragma once
// Waiting in real time for what another thread does. The limit is generous, for a sanitized
// build on a busy machine: it only turns a wait that would hang into a failure.
#include <chrono>
#include <thread>

namespace velorin::testing {

inline constexpr std::chrono::milliseconds kWaitLimit = std::chrono::seconds(60);

// Waits on `changed`, whose mutex `lock` holds, until `done` holds; false when the limit
// passed first.
template <class Condition, class Lock, class Done>
bool wait_until(Condition& changed, Lock& lock, Done done,
                std::chrono::milliseconds limit = kWaitLimit) {
  return changed.wait_for(lock, limit, std::move(done));
}

// Looks at `done` every millisecond until it holds, for state that gives no signal to wait
// on; false when the limit passed first.
template <class Done>
bool wait_until(Done done, std::chrono::milliseconds limit = kWaitLimit) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= give_up) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace velorin::testing
