// The GTK main loop: work posted from any thread runs on the loop's thread, in order, and the
// loop ends with the code it was asked to quit with.
#include "platform/linux/main_loop.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace velorin::linux_desktop {
namespace {

TEST(GtkMainLoop, RunsPostedWorkOnItsThreadInOrderAndEndsWithTheQuitCode) {
  GtkMainLoop loop;
  constexpr int kThreads = 4;
  constexpr int kEach = 250;
  std::vector<std::vector<int>> seen(kThreads);
  std::atomic<int> off_thread{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t)
    workers.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i)
        loop.post([&, t, i] {
          if (!loop.on_main_thread()) ++off_thread;
          seen[t].push_back(i);
        });
    });
  // Quit from yet another thread once every post is in: the quit runs after all of them.
  std::thread quitter([&] {
    for (auto& w : workers) w.join();
    loop.quit(7);
  });
  EXPECT_EQ(loop.run(), 7);
  quitter.join();
  EXPECT_EQ(off_thread.load(), 0);
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), static_cast<size_t>(kEach)) << "thread " << t;
    for (int i = 0; i < kEach; ++i) ASSERT_EQ(seen[t][i], i) << "thread " << t;
  }
}

TEST(GtkMainLoop, WorkPostedWhileRunningWorkRunsAfterIt) {
  GtkMainLoop loop;
  std::vector<int> order;
  loop.post([&] {
    order.push_back(1);
    loop.post([&] {
      order.push_back(3);
      loop.quit(0);
    });
    order.push_back(2);
  });
  loop.post([&] { order.push_back(21); });
  EXPECT_EQ(loop.run(), 0);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 21, 3}));
}

TEST(GtkMainLoop, TerminationSignalsQuitTheLoopInsteadOfKillingTheProcess) {
  for (int signal : {SIGTERM, SIGINT}) {
    GtkMainLoop loop;
    bool after = false;
    loop.post([signal] { ::raise(signal); });
    loop.post([&] { after = true; });  // queued work still runs before the loop ends
    EXPECT_EQ(loop.run(), 0) << signal;
    EXPECT_TRUE(after) << signal;
  }
}

TEST(GtkMainLoop, AQuitBeforeTheRunEndsThatRun) {
  GtkMainLoop loop;
  bool ran = false;
  loop.post([&] { ran = true; });
  loop.quit(3);
  EXPECT_EQ(loop.run(), 3);
  EXPECT_TRUE(ran);
}

TEST(GtkMainLoop, InvokeFromAWorkerWaitsForTheMainThread) {
  GtkMainLoop loop;
  EXPECT_TRUE(loop.on_main_thread());
  std::atomic<bool> worker_on_main{true};
  std::thread worker([&] {
    worker_on_main = loop.on_main_thread();
    const int value = loop.invoke([&] { return loop.on_main_thread() ? 5 : -1; });
    loop.quit(value);
  });
  EXPECT_EQ(loop.run(), 5);
  worker.join();
  EXPECT_FALSE(worker_on_main.load());
  EXPECT_EQ(loop.invoke([] { return 9; }), 9);  // on the main thread it runs at once
}

}  // namespace
}  // namespace velorin::linux_desktop
