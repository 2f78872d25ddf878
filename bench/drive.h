#pragma once
// What the in-process desktop benchmarks share: a driver thread that measures while the main
// thread runs the event loop, and millisecond differences.
#include <optional>
#include <thread>
#include <utility>

#include "platform/main_loop.h"
#include "x_session.h"  // Instant

namespace velorin::bench {

inline double ms_between(Instant from, Instant to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// Runs `drive` on a thread of its own while this thread runs `loop`, which it quits once
// `drive` has returned; returns what `drive` returned.
template <class Drive>
auto drive_beside_loop(MainLoop& loop, Drive drive) -> decltype(drive()) {
  std::optional<decltype(drive())> outcome;
  std::thread driver([&] {
    outcome = drive();
    loop.post([&loop] { loop.quit(0); });
  });
  loop.run();
  driver.join();
  return std::move(*outcome);
}

}  // namespace velorin::bench
