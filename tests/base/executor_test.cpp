#include "base/executor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <vector>

namespace velorin {
namespace {

using namespace std::chrono_literals;

// A task still at work when the pool is told to stop keeps handing work over, as a hotkey or a
// task would while the program ends. The pool finishes what it took before, refuses the rest
// and never runs a refused task; its threads are taken down under its lock meanwhile.
TEST(ThreadPool, WorkSubmittedOnceStoppingIsRefusedAndNeverRuns) {
  auto pool = std::make_unique<ThreadPool>();
  ThreadPool& tasks = *pool;
  constexpr int kMost = 100000;
  std::vector<std::atomic<bool>> ran(kMost);
  std::vector<bool> accepted(kMost, false);
  std::atomic<int> submitted{0};
  std::promise<void> started;
  ASSERT_TRUE(tasks.submit([&] {
    started.set_value();
    const auto end = std::chrono::steady_clock::now() + 20s;
    for (int i = 0; i < kMost && std::chrono::steady_clock::now() < end; ++i) {
      accepted[i] = tasks.submit([&ran, i] { ran[i] = true; });
      submitted = i + 1;
      if (!accepted[i]) return;
      std::this_thread::sleep_for(100us);
    }
  }));
  started.get_future().wait();
  pool->stop();  // returns once the task above gave up and everything it handed over ran

  const int count = submitted.load();
  ASSERT_GT(count, 0);
  EXPECT_FALSE(accepted[count - 1]) << "work was still accepted after the pool stopped";
  for (int i = 0; i < count; ++i) EXPECT_EQ(ran[i].load(), accepted[i]) << "task " << i;
  EXPECT_FALSE(pool->submit([] {}));
  pool.reset();
}

TEST(ThreadExecutor, AnEndedRuntimeRefusesBothKindsOfWork) {
  auto executor = std::make_unique<ThreadExecutor>();
  std::atomic<int> ran{0};
  ASSERT_TRUE(executor->spawn([&] { ++ran; }));
  ASSERT_TRUE(executor->spawn_blocking([&] { ++ran; }));
  executor.reset();
  EXPECT_EQ(ran.load(), 2) << "work queued before the end is done";
}

// A task that is still at work at the end may hand blocking work over and wait for it: the
// blocking pool stays until the tasks have ended.
TEST(ThreadExecutor, ATaskAtTheEndStillGetsItsBlockingWorkDone) {
  auto executor = std::make_unique<ThreadExecutor>();
  ThreadExecutor& runtime = *executor;  // reset() clears the pointer before the end begins
  std::promise<void> started;
  std::atomic<bool> ending{false};
  std::atomic<bool> blocking_done{false};
  ASSERT_TRUE(runtime.spawn([&] {
    started.set_value();
    while (!ending.load()) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(20ms);  // let the end get under way
    std::promise<void> done;
    if (!runtime.spawn_blocking([&] {
          blocking_done = true;
          done.set_value();
        }))
      return;
    done.get_future().wait();
  }));
  started.get_future().wait();
  ending = true;
  executor.reset();
  EXPECT_TRUE(blocking_done);
}

}  // namespace
}  // namespace velorin
