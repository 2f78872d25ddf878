/*
 * Tests how runs are numbered, replaced and cancelled. Beginning a run hands out a ticket with the
 * next identifier and a stop token, and requests a stop on the run before it. Cancelling goes by
 * identifier and leaves the run current until another begins.
 */
#include "core/runner.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

namespace velorin {
namespace {

TEST(Runner, FirstRunIsOneAndEachBeginCancelsThePrevious) {
  Guarded<Runner> runner;
  RunTicket first = begin_run(runner);
  EXPECT_EQ(first.run_id, 1u);
  EXPECT_FALSE(first.token.stop_requested());

  RunTicket second = begin_run(runner);
  EXPECT_EQ(second.run_id, 2u);
  EXPECT_TRUE(first.token.stop_requested());
  EXPECT_FALSE(second.token.stop_requested());
  EXPECT_FALSE(is_current_run(runner, 1));
  EXPECT_TRUE(is_current_run(runner, 2));
}

TEST(Runner, CancelTouchesOnlyTheCurrentRunAndKeepsItCurrent) {
  Guarded<Runner> runner;
  RunTicket old_run = begin_run(runner);
  RunTicket current = begin_run(runner);
  old_run = RunTicket{old_run.run_id, std::stop_source{}};  // a fresh token the runner never held

  cancel_run(runner, old_run.run_id);
  EXPECT_FALSE(current.token.stop_requested());

  cancel_run(runner, current.run_id);
  // Cancelling the same run twice is allowed and changes nothing more.
  cancel_run(runner, current.run_id);
  EXPECT_TRUE(current.token.stop_requested());
  EXPECT_TRUE(is_current_run(runner, current.run_id));

  begin_run(runner);
  EXPECT_FALSE(is_current_run(runner, current.run_id));
}

TEST(Runner, ConcurrentBeginsNeverShareAnIdentifier) {
  Guarded<Runner> runner;
  std::vector<uint64_t> ids[4];
  std::vector<std::thread> threads;
  for (auto& list : ids)
    threads.emplace_back([&runner, &list] {
      // Each thread fills its own list, so only the runner is shared and needs its guard.
      for (int i = 0; i < 500; ++i) list.push_back(begin_run(runner).run_id);
    });
  for (auto& t : threads) t.join();
  std::set<uint64_t> all;
  for (auto& list : ids) all.insert(list.begin(), list.end());
  // Four threads with 500 runs each: 2000 distinct values with 2000 as the largest means 1 to 2000
  // without a gap.
  EXPECT_EQ(all.size(), 2000u);
  EXPECT_EQ(*all.rbegin(), 2000u);
}

}  // namespace
}  // namespace velorin
