/*
 * Checks a clock that runs on virtual time. In its default mode sleep_for itself moves the time on
 * and runs the timers that fall due, while in manual mode a sleeping thread waits until another
 * one advances the clock or requests a stop.
 */
#include "platform/fake/clock.h"

#include <gtest/gtest.h>

#include <thread>

namespace velorin::fake {
namespace {

using namespace std::chrono_literals;

TEST(FakeClock, SleepAdvancesVirtualTimeAndFiresDueTimersInOrder) {
  FakeClock clock;
  std::vector<int> fired;
  clock.call_after(30ms, [&] { fired.push_back(30); });
  clock.call_after(10ms, [&] { fired.push_back(10); });
  const TimerId cancelled = clock.call_after(20ms, [&] { fired.push_back(20); });
  clock.cancel(cancelled);
  clock.call_after(50ms, [&] { fired.push_back(50); });

  const SteadyTime before = clock.now();
  EXPECT_TRUE(clock.sleep_for(40ms));
  EXPECT_EQ(clock.now() - before, 40ms);
  // The 20ms timer was cancelled and the 50ms one lies past the 40ms slept; the other two run by
  // due time, not in the order they were added.
  EXPECT_EQ(fired, (std::vector<int>{10, 30}));
  EXPECT_EQ(clock.sleeps(), (std::vector<Duration>{40ms}));
}

TEST(FakeClock, TimerSeesTheTimeItWasDueAt) {
  FakeClock clock;
  Duration seen{};
  clock.call_after(7ms, [&] { seen = clock.elapsed(); });
  clock.advance(1s);
  EXPECT_EQ(seen, 7ms);
  EXPECT_EQ(clock.elapsed(), 1s);
}

TEST(FakeClock, StoppedSleepReturnsFalse) {
  FakeClock clock;
  std::stop_source stop;
  stop.request_stop();
  EXPECT_FALSE(clock.sleep_for(1h, stop.get_token()));
}

TEST(FakeClock, ManualModeSleepsUntilAdvancedOrStopped) {
  FakeClock clock(FakeClock::Mode::Manual);
  std::stop_source stop;
  bool woke = false, stopped_result = true;
  std::thread sleeper([&] { woke = clock.sleep_for(3h); });
  std::thread stopped([&] { stopped_result = clock.sleep_for(3h, stop.get_token()); });
  // Both threads must be asleep before time moves: a 3h sleep begun after the first advance would
  // end at 5h, and the last join would never return.
  ASSERT_TRUE(clock.wait_for_sleepers(2));
  clock.advance(2h);
  stop.request_stop();
  stopped.join();
  EXPECT_FALSE(stopped_result);
  clock.advance(1h);
  sleeper.join();
  EXPECT_TRUE(woke);
}

TEST(FakeClock, WallTimeMovesWithSteadyTime) {
  FakeClock clock;
  const WallTime before = clock.wall_now();
  clock.advance(90min);
  EXPECT_EQ(clock.wall_now() - before, 90min);
}

}  // namespace
}  // namespace velorin::fake
