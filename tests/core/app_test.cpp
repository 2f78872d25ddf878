#include "core/app.h"

#include <gtest/gtest.h>

#include <future>
#include <system_error>
#include <thread>

#include "support/app_fixture.h"
#include "support/wait.h"

namespace velorin {
namespace {

using namespace std::chrono_literals;

// Destroys the App on a thread of its own, so a destructor that never returns fails the test
// instead of hanging the run.
bool destroyed_within(testing::AppFixture& f, std::chrono::seconds limit) {
  auto done = std::async(std::launch::async, [&f] { f.app.reset(); });
  if (done.wait_for(limit) == std::future_status::ready) return true;
  std::thread([done = std::move(done)]() mutable { done.wait(); }).detach();
  return false;
}

TEST(App, AThreadThatCouldNotStartIsNotWaitedFor) {
  testing::AppFixture f;
  f.app->set_thread_starter([](std::function<void()>) -> std::thread {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  });
  bool ran = false;
  EXPECT_FALSE(f.app->spawn_thread([&ran] { ran = true; }));
  EXPECT_TRUE(destroyed_within(f, 60s)) << "the App waits for a thread that never existed";
  EXPECT_FALSE(ran);
}

TEST(App, WaitsForTheSpawnedThreadsStillRunning) {
  testing::AppFixture f;
  App& app = *f.app;
  std::atomic<bool> saw_the_end{false};
  std::atomic<bool> finished{false};
  // The thread goes on well past the moment the App's end begins (its life token fires just
  // before the wait): an end that did not wait for it would be over before the thread is.
  const std::stop_token life = app.life_token();
  ASSERT_TRUE(app.spawn_thread([life, &saw_the_end, &finished] {
    saw_the_end = testing::wait_until([&life] { return life.stop_requested(); });
    std::this_thread::sleep_for(200ms);
    finished = true;
  }));
  auto destroying = std::async(std::launch::async, [&f] { f.app.reset(); });
  destroying.wait();
  EXPECT_TRUE(saw_the_end);
  EXPECT_TRUE(finished) << "the App's end did not wait for the thread";
}

// A task still running when the program quits sees the life token fire and may use the App until
// it returns: shut_down, then the executor's end, leave the App alive for it.
TEST(App, ShutDownStopsTheTasksWhichStillFindTheAppBeforeItGoesAway) {
  auto executor = std::make_unique<ThreadExecutor>();
  testing::AppFixture f({.runtime = executor.get()});
  std::unique_ptr<App>& app = f.app;
  std::promise<void> started;
  std::atomic<bool> saw_stop{false};
  std::string version_seen;
  executor->spawn([&app_ref = *app, &started, &saw_stop, &version_seen] {
    std::stop_token stop = app_ref.life_token();
    started.set_value();
    saw_stop = testing::wait_until([&stop] { return stop.stop_requested(); });
    std::this_thread::sleep_for(20ms);  // still working when shut_down has returned
    version_seen = app_ref.config().version;
  });
  started.get_future().wait();
  app->shut_down();
  executor.reset();  // waits for the task
  EXPECT_TRUE(saw_stop);
  EXPECT_EQ(version_seen, f.config.version);
  app.reset();
}

}  // namespace
}  // namespace velorin
