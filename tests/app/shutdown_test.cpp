#include "app/shutdown.h"

#include <gtest/gtest.h>

#include <future>

#include "app/startup.h"
#include "app/tray.h"
#include "base/executor.h"
#include "core/app.h"
#include "core/runner.h"
#include "support/app_fixture.h"
#include "support/clipboard_data.h"
#include "support/wait.h"

namespace velorin {
namespace {

using namespace std::chrono_literals;

// At Quit a run is still reading a video: its task waits for its stop, then needs the main
// thread once more (to end its hidden window), and uses the App until it returns.
TEST(Shutdown, TheLiveRunIsStoppedAndItsTaskEndsWithTheLoopStillServingIt) {
  auto executor = std::make_unique<ThreadExecutor>();
  testing::AppFixture f({.runtime = executor.get()});
  App& app = *f.app;
  f.register_state(default_settings());
  std::stop_token run_stop = begin_run(app.state().runner).token.get_token();

  std::promise<void> started;
  std::atomic<bool> saw_stop{false};
  std::atomic<bool> window_ended{false};
  std::string version_seen;
  executor->spawn([&] {
    started.set_value();
    saw_stop = testing::wait_until([&run_stop] { return run_stop.stop_requested(); });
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
  EXPECT_EQ(app.platform().main_loop.run(), 7);
  stop_program(app, [&executor] { executor.reset(); }, {});
  EXPECT_TRUE(saw_stop);
  EXPECT_TRUE(window_ended);
  EXPECT_EQ(version_seen, f.config.version);
  EXPECT_FALSE(executor);
}

// The program as start-up builds it on the fake desktop, with a real runtime, ended as the
// tray's Quit ends it. A watchdog answers a box left open after 20 s, so a stop that waits for
// the user fails the test instead of hanging it.
class StopSequence : public ::testing::Test {
 protected:
  StopSequence() {
    app->set_thread_starter([this](std::function<void()> body) {
      if (app->life_token().stop_requested()) ++threads_while_ending;
      return std::thread(std::move(body));
    });
    connect_window_host(*app);
    EXPECT_TRUE(setup_app(*app));
    f.fake.message_boxes.hold_open(true);
  }
  ~StopSequence() override {
    if (watchdog.joinable()) watchdog.join();
  }

  // Runs the loop until Quit and the stop after it; `during` is posted to the main thread once
  // the App's threads are told to end.
  int quit_and_stop(std::function<void()> during) {
    watchdog = std::thread([this, during = std::move(during)] {
      if (!testing::wait_until([&] { return app->life_token().stop_requested(); }, 30s)) return;
      f.fake.main_loop.post([this, during] {
        during();
        during_ran = true;
      });
      if (!testing::wait_until([&] { return ended.load(); }, 20s)) {
        box_left_waiting = true;
        (void)f.fake.message_boxes.answer_open(MessageAnswer::No);
      }
    });
    f.fake.tray.choose("quit");
    // The tasks end only after `during` ran, so it surely comes while the program ends.
    const int code = f.fake.main_loop.run();
    stop_program(
        *app,
        [this] {
          EXPECT_TRUE(testing::wait_until([&] { return during_ran.load(); }, 20s));
          executor.reset();
          handed_over_while_tasks_ran = f.fake.clipboard.hand_overs().size();
        },
        keeper);
    ended = true;
    return code;
  }

  // Start-up only builds the client; what asks the network here is told there is none.
  struct NoNetwork : HttpClient {
    Result<HttpHead, HttpError> stream(const HttpRequest&, const HttpSink&,
                                       std::stop_token) override {
      return fail(HttpError{HttpErrorKind::Connect, "no network in this test"});
    }
  };
  std::unique_ptr<ThreadExecutor> executor = std::make_unique<ThreadExecutor>();
  // Manual time: the loops start-up starts sleep until they are told to end.
  testing::AppFixture f{{.http = std::make_shared<NoNetwork>(),
                         .clock_mode = fake::FakeClock::Mode::Manual,
                         .runtime = executor.get()}};
  std::unique_ptr<App>& app = f.app;
  std::thread watchdog;
  std::atomic<bool> ended{false};
  std::atomic<bool> during_ran{false};
  std::atomic<bool> box_left_waiting{false};
  std::atomic<int> threads_while_ending{0};
  const std::filesystem::path keeper = "/opt/velorin/bin/velorin";
  size_t handed_over_while_tasks_ran = 0;
};

TEST_F(StopSequence, QuitTwiceWithTheUpdateQuestionOpenClosesItAsNoAndEnds) {
  app->state().updates.pending.set(UpdateInfo{"0.7.0", std::nullopt});
  f.fake.tray.choose("update");
  ASSERT_TRUE(testing::wait_until([&] { return f.fake.message_boxes.open_count() == 1; }))
      << "the update question never opened";

  // The second Quit, and the one a SIGTERM asks for, come while the program is ending.
  const int code = quit_and_stop([this] {
    f.fake.tray.choose("quit");
    f.fake.main_loop.quit(0);
  });
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(box_left_waiting) << "Quit waited for the update question to be answered";
  const auto shown = f.fake.message_boxes.shown();
  ASSERT_EQ(shown.size(), 1u) << "a box after the question: " << shown.back().text;
  EXPECT_EQ(shown[0].buttons, MessageButtons::YesNo);
  EXPECT_FALSE(app->state().updates.installed.load());
  EXPECT_EQ(f.fake.message_boxes.open_count(), 0u);
}

TEST_F(StopSequence, AHotkeyAndAPageCommandDuringTheStopStartNothing) {
  const uint64_t runs_before = app->state().runner.lock()->counter;
  std::optional<CommandReply> reply;
  const int code = quit_and_stop([this, &reply] {
    // A press and a page's call that were already on their way when Quit came.
    const HotkeyHandlers handlers = app->hotkey_handlers();
    handlers.mode(*app, Mode::Summary);
    handlers.menu(*app);
    f.fake.pages.command_handler()(CommandCall{"result", "copy_result",
                                               json{{"text", "copied while ending"}},
                                               [&reply](CommandReply r) { reply = std::move(r); }});
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(app->state().runner.lock()->counter, runs_before) << "a run began while ending";
  EXPECT_EQ(threads_while_ending.load(), 0) << "a capture thread started while ending";
  ASSERT_TRUE(reply) << "the page got no answer";
  EXPECT_FALSE(reply->ok);
  EXPECT_NE(f.fake.clipboard.content().text, std::optional<std::string>("copied while ending"));
  EXPECT_TRUE(f.fake.hotkeys.registered().empty()) << "the hotkeys are still grabbed";
}

// A paste-back still puts the user's text back when Quit comes: the clipboard is handed over
// once, to the keeper the program names, and only after that last write.
TEST_F(StopSequence, TheClipboardIsHandedOverOnceTheLastRestoreIsDone) {
  std::atomic<size_t> handed_over_at_restore{99};
  executor->spawn([this, &handed_over_at_restore] {
    (void)testing::wait_until([&] { return app->life_token().stop_requested(); }, 30s);
    std::this_thread::sleep_for(50ms);
    (void)f.fake.clipboard.write(testing::text_data("the user's text"));
    handed_over_at_restore = f.fake.clipboard.hand_overs().size();
  });
  EXPECT_EQ(quit_and_stop([] {}), 0);
  EXPECT_EQ(handed_over_at_restore.load(), 0u) << "handed over before the restore";
  EXPECT_EQ(handed_over_while_tasks_ran, 0u) << "handed over while the tasks still ran";
  EXPECT_EQ(f.fake.clipboard.hand_overs(), std::vector<std::filesystem::path>{keeper});
  EXPECT_EQ(f.fake.clipboard.content().text, "the user's text");
}

}  // namespace
}  // namespace velorin
