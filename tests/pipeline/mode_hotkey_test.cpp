/*
 * Follows the press of a mode's hotkey: it stops the current run, sends a warm-up request and
 * starts a capture that copies the selection and hands it to a new run or shows a notice. The work
 * is spread over three places. Warm-ups and runs wait in the executor until run_all, captures have
 * their own thread unless a test calls capture_thread directly, and result events are collected by
 * pumping the main loop. The clipboard_busy flag is shared by the captures, and one that finds it
 * set ends without showing anything.
 */
#include "pipeline/mode_hotkey.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>

#include "core/credentials.h"
#include "pipeline/capture.h"
#include "support/app_fixture.h"
#include "support/scripted_http.h"
#include "support/stream_fixture.h"
#include "support/wait.h"

namespace velorin {
namespace {

using namespace std::chrono_literals;
using fake::FakeSourceApp;
using testing::names_of;
using testing::ScriptedHttp;

constexpr NativeWindow kHotkeySource = 0x5150;
// Registered with the same values as the result window, so it counts as one of the program's own.
constexpr NativeWindow kOurs = 0x9000;

class ModeHotkey : public ::testing::Test {
 protected:
  ModeHotkey() {
    f.register_state();
    testing::create_window(f.fake.windows, "result");
    f.fake.foreground.set_process(kHotkeySource, {77, false, false});
    f.fake.foreground.set_process(kOurs, {1, false, true});
    f.fake.foreground.set_process(*f.fake.windows.native_handle("result"), {1, false, true});
  }
  ~ModeHotkey() override {
    if (!f.app) return;  // the test ended the program itself
    // Every capture thread lets go of the clipboard when it ends.
    testing::wait_until([&] { return !f.app->clipboard_busy(); });
    EXPECT_FALSE(f.app->clipboard_busy());
    f.app.reset();  // waits for the capture threads
  }
  // The requests that reached the network, by address.
  std::vector<std::string> urls() {
    std::vector<std::string> out;
    for (const auto& request : http->requests()) out.push_back(request.method + " " + request.url);
    return out;
  }
  void select(std::string text) {
    source = std::make_unique<FakeSourceApp>(
        f.fake.keyboard, f.fake.clipboard, f.fake.clock,
        FakeSourceApp::Script{FakeSourceApp::text(std::move(text)), {}, 30ms});
  }
  // Pumps the main thread until the result window got `n` events (a hang guard in real time).
  testing::WindowEvents wait_for_events(size_t n) {
    EXPECT_TRUE(
        f.fake.main_loop.pump_until([&] { return f.fake.pages.events_of("result").size() >= n; }));
    return f.fake.pages.events_of("result");
  }

  std::shared_ptr<ScriptedHttp> http = std::make_shared<ScriptedHttp>();
  testing::AppFixture f{http};
  std::unique_ptr<FakeSourceApp> source;
};

// The 20 seconds run from the last warm-up that was sent, and refused ones do not extend them. The
// attempt at 5 s changes nothing, so 20 s fires; 39 s is 19 s after that and is refused, 41 s is
// 21 s after it and fires.
TEST_F(ModeHotkey, WarmUpAtMostOnceIn20Seconds) {
  struct Step {
    Duration at;  // since the first
    bool fires;
  };
  const Step steps[] = {{0s, true},  {5s, false},  {20s - 1ms, false},
                        {20s, true}, {39s, false}, {41s, true}};
  // Nothing is scripted, so every warm-up request fails: a failed one counts all the same.
  const SteadyTime start = f.fake.clock.now();
  size_t fired = 0;
  for (const Step& step : steps) {
    // The steps give times since the start, so the clock is moved by what is still left to reach
    // them.
    f.fake.clock.advance(start + step.at - f.fake.clock.now());
    warm_up(*f.app);
    f.executor.run_all();
    if (step.fires) ++fired;
    EXPECT_EQ(http->requests().size(), fired)
        << "at " << std::chrono::duration<double>(step.at).count() << " s";
  }
}

TEST_F(ModeHotkey, WarmUpTargetFollowsTheStoredKey) {
  warm_up(*f.app);
  f.executor.run_all();
  f.fake.credentials.put(std::string(kApiKeyTarget), "AIza-secret");
  // Gets past the 20 second limit, or the second warm-up would not be sent. The stored key changes
  // the address, but is not itself part of the request.
  f.fake.clock.advance(20s);
  warm_up(*f.app);
  f.executor.run_all();
  EXPECT_EQ(urls(), (std::vector<std::string>{"HEAD http://127.0.0.1:9/velorin/v1/ping",
                                              "HEAD http://127.0.0.1:9/"}));
  for (const auto& request : http->requests()) {
    EXPECT_TRUE(request.headers.empty()) << "the warm-up carried a header";
    EXPECT_TRUE(request.body.empty());
  }
}

TEST_F(ModeHotkey, TheKeyringIsNotAskedOnTheMainThread) {
  f.fake.credentials.put(std::string(kApiKeyTarget), "AIza-secret");
  auto reads = [this] {
    size_t n = 0;
    for (const std::string& line : f.fake.log.lines()) n += line.starts_with("credentials.read");
    return n;
  };
  // The call may do no more than queue the work; the key is read when the executor runs it. The
  // address checked at the end shows that the key was in fact found there.
  const size_t before = reads();
  warm_up(*f.app);
  EXPECT_EQ(reads(), before) << "the hotkey asked the keyring on the main thread";
  f.executor.run_all();
  EXPECT_EQ(urls(), std::vector<std::string>{"HEAD http://127.0.0.1:9/"});
}

TEST_F(ModeHotkey, QuittingEndsAWarmUpThatGetsNoAnswer) {
  http->push(testing::ScriptedReply::held());
  warm_up(*f.app);
  // The thread is detached and not joined, so a warm-up that never ends fails the test after 60
  // real seconds instead of hanging it. The promise is shared because that thread may outlive this
  // function.
  auto ended = std::make_shared<std::promise<void>>();
  std::future<void> end = ended->get_future();
  std::thread([this, ended] {
    f.executor.run_all();
    ended->set_value();
  }).detach();
  // The program must quit while the request is really held open, otherwise there would be nothing
  // to cancel.
  ASSERT_TRUE(http->wait_until_holding());
  f.app.reset();
  ASSERT_EQ(end.wait_for(60s), std::future_status::ready)
      << "the warm-up went on after the program quit";
}

// Three presses start three captures but two warm-ups, at 0 s and 21 s, as 5 s falls within the
// limit.
TEST_F(ModeHotkey, PressesFireOneWarmUpPer20SecondsAndEachCancelsTheRun) {
  select("Selected words");
  f.fake.foreground.set_current(kHotkeySource);
  const SteadyTime start = f.fake.clock.now();
  size_t runs = 0;
  for (Duration at : {Duration(0s), Duration(5s), Duration(21s)}) {
    // The captures use the same clock and may have moved it already, so it is advanced only if the
    // time still lies ahead.
    if (f.fake.clock.now() < start + at) f.fake.clock.advance(start + at - f.fake.clock.now());
    const RunTicket previous = begin_run(f.app->state().runner);
    on_mode_hotkey(*f.app, Mode::Summary);
    EXPECT_TRUE(previous.token.stop_requested()) << "the press left the running answer running";
    // The next press has to find the clipboard free, so each capture is waited for before going
    // on.
    wait_for_events(++runs);  // the capture handed the text to a run
  }
  f.executor.run_all();
  size_t pings = 0;
  // The executor has carried out the runs as well, so their requests are kept out of the count by
  // comparing the whole address.
  for (const std::string& url : urls()) pings += url == "HEAD http://127.0.0.1:9/velorin/v1/ping";
  EXPECT_EQ(pings, 2u);
  EXPECT_EQ(f.app->state().target_window.load(), kHotkeySource);
}

TEST_F(ModeHotkey, APausedPressChangesNothing) {
  select("Selected words");
  f.fake.foreground.set_current(kHotkeySource);
  f.app->state().paused = true;
  const RunTicket running = begin_run(f.app->state().runner);
  on_mode_hotkey(*f.app, Mode::Summary);
  EXPECT_EQ(f.executor.pending(), 0u) << "a warm-up was spawned";
  EXPECT_EQ(f.app->state().target_window.load(), 0u);
  EXPECT_FALSE(running.token.stop_requested());
  EXPECT_TRUE(is_current_run(f.app->state().runner, running.run_id));
  f.app.reset();  // a capture thread, had one started, has ended now
  EXPECT_TRUE(f.fake.keyboard.chords().empty());
}

// A press over one of the program's own windows must keep the earlier target, give it the focus
// again and copy only after that. The first press is there to set the target.
TEST_F(ModeHotkey, OwnWindowInFrontBringsTheSourceBackFirst) {
  select("Selected words");
  f.fake.foreground.set_current(kHotkeySource);
  f.fake.keyboard.record_times(f.fake.clock);
  on_mode_hotkey(*f.app, Mode::Summary);
  wait_for_events(1);
  // The user clicked into the result window and presses again: the source is still the target.
  f.fake.foreground.set_current(kOurs);
  const size_t activations = f.fake.foreground.activations().size();
  const SteadyTime pressed = f.fake.clock.now();
  on_mode_hotkey(*f.app, Mode::Summary);
  wait_for_events(2);
  EXPECT_EQ(f.app->state().target_window.load(), kHotkeySource);
  // The first run's result window may still be brought forward meanwhile; the source must be
  // among the activations since the second press.
  const auto activated = f.fake.foreground.activations();
  ASSERT_GT(activated.size(), activations);
  EXPECT_NE(std::find(activated.begin() + static_cast<std::ptrdiff_t>(activations), activated.end(),
                      kHotkeySource),
            activated.end());
  const auto chords = f.fake.keyboard.chord_times();
  ASSERT_FALSE(chords.empty());
  // The capture sleeps 80 ms after the refocus, so the last copy cannot come sooner than that
  // after the press.
  EXPECT_GE(chords.back() - pressed, Duration(80ms)) << "copied before the source had the focus";
}

// A refocus needs both a program window in front and a known target. With target 0 there is no
// window to go back to, and with the source already in front neither an activation nor the sleep
// is wanted.
TEST_F(ModeHotkey, CaptureThreadRefocusesOnlyWhenOurWindowWasInFront) {
  struct Case {
    bool own_in_front;
    NativeWindow target;
    bool refocused;
  };
  for (const Case& c :
       {Case{true, kHotkeySource, true}, Case{true, 0, false}, Case{false, kHotkeySource, false}}) {
    SCOPED_TRACE(::testing::Message() << c.own_in_front << " " << c.target);
    f.app->clipboard_busy() = true;  // the capture ends at once, so only the refocus is seen
    const size_t before = f.fake.foreground.activations().size();
    const size_t sleeps = f.fake.clock.sleeps().size();
    capture_thread({f.app.get(), c.target, c.own_in_front, Mode::Summary});
    f.app->clipboard_busy() = false;
    const auto activated = f.fake.foreground.activations();
    const auto slept = f.fake.clock.sleeps();
    if (c.refocused) {
      ASSERT_EQ(activated.size(), before + 1);
      EXPECT_EQ(activated.back(), kHotkeySource);
      ASSERT_EQ(slept.size(), sleeps + 1);
      EXPECT_EQ(slept.back(), Duration(80ms));
    } else {
      EXPECT_EQ(activated.size(), before);
      EXPECT_EQ(slept.size(), sleeps);
    }
  }
}

TEST_F(ModeHotkey, CaptureFailures) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    const char* title;  // nullptr: nothing at all is shown
    const char* message;
  };
  const Case cases[] = {
      {"busy", [&] { f.app->clipboard_busy() = true; }, nullptr, nullptr},
      {"keys held", [&] { f.fake.keyboard.set_modifiers({.shift = true}); }, kKeysHeldTitle,
       kKeysHeldMessage},
      {"nothing selected", [] {}, kNoTextTitle, kNoTextMessage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Lets go of the shift key that the case before may have left held.
    f.fake.keyboard.set_modifiers({});
    c.arrange();
    // Noted to show that a busy clipboard does not even use up a run number.
    const uint64_t counter = f.app->state().runner.lock()->counter;
    const size_t before = testing::result_events(f.fake).size();
    capture_thread({f.app.get(), kHotkeySource, false, Mode::Scam});
    // The busy case set the flag itself, and the cases after it would be turned away as busy too.
    f.app->clipboard_busy() = false;
    auto events = testing::result_events(f.fake);
    events.erase(events.begin(), events.begin() + static_cast<ptrdiff_t>(before));
    EXPECT_EQ(f.executor.pending(), 0u) << "a run was started";
    if (!c.title) {
      EXPECT_TRUE(events.empty());
      EXPECT_EQ(f.app->state().runner.lock()->counter, counter);
      continue;
    }
    // A notice takes the form of a run that starts and fails at once. Held keys and an empty
    // selection share the same kind, so the title and message tell them apart.
    ASSERT_EQ(names_of(events), (std::vector<std::string>{"run:start", "run:error"}));
    EXPECT_EQ(events[0].second["mode"], "scam");
    EXPECT_EQ(events[1].second["kind"], "nothing_selected");
    EXPECT_EQ(events[1].second["title"], c.title);
    EXPECT_EQ(events[1].second["message"], c.message);
  }
}

TEST_F(ModeHotkey, ThePlaceComesFromTheModesEntryAndDefaultsToTheWindow) {
  select("Selected words");
  struct Case {
    std::optional<Place> entry;  // none: the mode has no entry
    const char* announced;
  };
  for (const Case& c : {Case{Place::Browser, "browser"}, Case{std::nullopt, "window"}}) {
    {
      auto settings = f.app->state().settings.lock();
      if (c.entry)
        settings->modes[Mode::Summary].place = *c.entry;
      else
        settings->modes.erase(Mode::Summary);
    }
    const size_t before = testing::result_events(f.fake).size();
    capture_thread({f.app.get(), 0, false, Mode::Summary});
    auto events = testing::result_events(f.fake);
    ASSERT_EQ(events.size(), before + 1);
    EXPECT_EQ(events.back().first, "run:start");
    EXPECT_EQ(events.back().second["place"], c.announced);
    EXPECT_EQ(events.back().second["original"], "Selected words");
  }
}

// The image waits in the menu session until a run with an empty text takes it. A run with text
// leaves it there, and taking it empties the session, so the same image cannot reach two runs.
TEST_F(ModeHotkey, OnlyAnEmptyTextTakesThePendingImage) {
  f.app->state().menu_session.lock()->pending_image = "iVBORimage";
  begin_captured_run(*f.app, Mode::Scam, "text", {}, Place::Window);
  EXPECT_EQ(f.app->state().current_run.copy()->asked.image, std::nullopt);
  EXPECT_EQ(f.app->state().menu_session.copy().pending_image, "iVBORimage");

  begin_captured_run(*f.app, Mode::Scam, "", {}, Place::Window);
  EXPECT_EQ(f.app->state().current_run.copy()->asked.image, "iVBORimage");
  EXPECT_EQ(f.app->state().menu_session.copy().pending_image, std::nullopt);

  // Again an empty text, but the run before has taken the image, so this one starts without.
  begin_captured_run(*f.app, Mode::Scam, "", {}, Place::Window);
  EXPECT_EQ(f.app->state().current_run.copy()->asked.image, std::nullopt);
}

}  // namespace
}  // namespace velorin
