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

// The timer thread waits for the earliest timer; cancelling that very timer wakes it to wait for
// the next one (under AddressSanitizer a wait that kept the erased timer's time is caught), and
// later timers still fire.
TEST(SystemClock, CancellingTheTimerBeingWaitedForLeavesTheOthers) {
  SystemClock clock;
  for (int i = 0; i < 50; ++i) {
    const TimerId soon = clock.call_after(1h, [] { ADD_FAILURE() << "a cancelled timer fired"; });
    // Lets the timer thread take it up; the result does not depend on it.
    std::this_thread::sleep_for(1ms);
    clock.cancel(soon);
  }
  std::promise<void> fired;
  clock.call_after(1ms, [&] { fired.set_value(); });
  EXPECT_EQ(fired.get_future().wait_for(30s), std::future_status::ready);
}

}  // namespace
}  // namespace velorin
