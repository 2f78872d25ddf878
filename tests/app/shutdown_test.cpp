#include "app/shutdown.h"

#include <gtest/gtest.h>

#include <future>

#include "base/executor.h"
#include "core/app.h"
#include "core/runner.h"
#include "support/app_fixture.h"

namespace velorin {
namespace {

using namespace std::chrono_literals;

// At Quit a run is still reading a video: its task waits for its stop, then needs the main
// thread once more (to end its hidden window), and uses the App until it returns.
TEST(Shutdown, TheLiveRunIsStoppedAndItsTaskEndsWithTheLoopStillServingIt) {
  testing::AppFixture f;
  auto executor = std::make_unique<ThreadExecutor>();
  App app(f.fake.ports(), f.config, *executor, nullptr);
  app.register_state(
      std::make_unique<AppState>(f.dir.path() / "settings.json", nullptr, default_settings()));
  std::stop_token run_stop = begin_run(app.state().runner).token.get_token();

  std::promise<void> started;
  std::atomic<bool> window_ended{false};
  std::string version_seen;
  executor->spawn([&] {
    started.set_value();
    while (!run_stop.stop_requested()) std::this_thread::sleep_for(1ms);
    std::promise<void> on_main;
    app.platform().main_loop.post([&on_main, &window_ended] {
      window_ended = true;
      on_main.set_value();
    });
    on_main.get_future().wait();
    version_seen = app.config().version;
  });
  started.get_future().wait();

  app.platform().main_loop.quit(7);  // the tray's Quit
  auto ended = std::async(std::launch::async,
                          [&] { return run_until_quit(app, [&executor] { executor.reset(); }); });
  ASSERT_EQ(ended.wait_for(60s), std::future_status::ready) << "the program never ended";
  EXPECT_EQ(ended.get(), 7);
  EXPECT_TRUE(window_ended);
  EXPECT_EQ(version_seen, f.config.version);
  EXPECT_FALSE(executor);
}

}  // namespace
}  // namespace velorin
