#pragma once
// How long a program's main loop is away: a _NET_WM_PING to one of its windows at a steady
// pace, each answered by GTK from the main loop, with the time of every round trip. A late
// answer is a main thread that was not running its loop.
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/result.h"
#include "x_session.h"  // Instant

namespace velorin::bench {

class PingSeries {
 public:
  // Pings `window` every `every` on a thread and an X connection of its own.
  static Result<std::unique_ptr<PingSeries>> start(unsigned long window,
                                                   std::chrono::milliseconds every);
  ~PingSeries();
  PingSeries(const PingSeries&) = delete;
  PingSeries& operator=(const PingSeries&) = delete;

  // The round trips (ms) of the pings sent between `from` and `to`, once each is answered; one
  // still unanswered `limit` after it went out counts as that long.
  std::vector<double> round_trips(Instant from, Instant to, std::chrono::milliseconds limit);

 private:
  struct Ping {
    Instant sent;
    std::optional<Instant> answered;
  };
  PingSeries() = default;
  void run(unsigned long window, std::chrono::milliseconds every);

  void* display_ = nullptr;  // the thread's own connection
  int stop_fd_ = -1;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<Ping> pings_;  // by the number each carries
};

}  // namespace velorin::bench
