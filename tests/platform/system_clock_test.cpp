#include "platform/system_clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

namespace velorin {
namespace {

using namespace std::chrono_literals;

TEST(SystemClock, StopRequestWakesASleepAtOnce) {
  SystemClock clock;
  std::stop_source stop;
  auto slept =
      std::async(std::launch::async, [&] { return clock.sleep_for(1h, stop.get_token()); });
  stop.request_stop();
  // A sleep of an hour that returned shows the wake-up; the result says it was stopped.
  EXPECT_FALSE(slept.get());
  EXPECT_TRUE(clock.sleep_for(1ms));
}

TEST(SystemClock, TimersFireInDueOrderAndCancelledOnesNever) {
  SystemClock clock;
  std::mutex m;
  std::vector<int> fired;
  std::promise<void> last;
  clock.call_after(30ms, [&] {
    std::lock_guard lock(m);
    fired.push_back(30);
    last.set_value();
  });
  const TimerId cancelled = clock.call_after(20ms, [&] {
    std::lock_guard lock(m);
    fired.push_back(20);
  });
  clock.call_after(10ms, [&] {
    std::lock_guard lock(m);
    fired.push_back(10);
  });
  clock.cancel(cancelled);
  last.get_future().wait();
  std::lock_guard lock(m);
  EXPECT_EQ(fired, (std::vector<int>{10, 30}));
}

}  // namespace
}  // namespace velorin
