#include "core/focus.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/fake/platform.h"
#include "platform/foreground_changes.h"
#include "platform/platform.h"
#include "support/app_fixture.h"
#include "support/wait.h"

namespace velorin {
namespace {

using namespace std::chrono_literals;

constexpr NativeWindow kForeignA = 0x10, kForeignB = 0x20, kOwn = 0x30, kShell = 0x40,
                       kNoProcess = 0x50;

class FocusTest : public ::testing::Test {
 protected:
  FocusTest() {
    f.register_state(Settings{});
    fake::FakeForeground& fg = platform.foreground;
    fg.set_process(kForeignA, {200, false, false});
    fg.set_process(kForeignB, {300, true, false});  // elevated still counts as another program
    fg.set_process(kOwn, {100, false, true});
    fg.set_process(kShell, {400, false, false});
    fg.set_shell_window(kShell);
  }

  testing::AppFixture f;
  fake::FakePlatform& platform = f.fake;
  App& app = *f.app;
};

TEST_F(FocusTest, TrackerRemembersOnlyOtherProgramsWindowsThatAreNotTheShell) {
  struct Step {
    NativeWindow in_front;
    NativeWindow remembered;  // after the look at that window
  };
  const std::vector<Step> steps = {
      {0, 0},  // nothing in front at start
      {kForeignA, kForeignA},
      {kOwn, kForeignA},    // our own window keeps the other program's
      {kShell, kForeignA},  // the desktop or a panel keeps it too
      {0, kForeignA},
      {kNoProcess, kNoProcess},  // names no process: not ours
      {kForeignB, kForeignB},
      {kOwn, kForeignB},
  };
  // Virtual time: the tracker looks at 0, 250, 500 ... ms; a timer between two looks records
  // what the last one stored and puts the next window in front.
  std::stop_source stop;
  std::vector<NativeWindow> remembered;
  platform.foreground.set_current(steps[0].in_front);
  for (size_t k = 0; k < steps.size(); ++k)
    platform.clock.call_after(kFocusTrackPeriod * k + 100ms, [&, k] {
      remembered.push_back(app.state().last_foreign_window.load());
      if (k + 1 < steps.size())
        platform.foreground.set_current(steps[k + 1].in_front);
      else
        stop.request_stop();
    });

  focus_tracker(app, stop.get_token());

  std::vector<NativeWindow> expected;
  for (const Step& s : steps) expected.push_back(s.remembered);
  EXPECT_EQ(remembered, expected);
  // One look per period, never more often.
  EXPECT_EQ(platform.clock.sleeps(), std::vector<Duration>(steps.size(), kFocusTrackPeriod));
}

// A foreground that tells of changes, as a desktop with an active-window property does; the
// rest is the fake's.
class TellingForeground final : public Foreground, public ForegroundChanges {
 public:
  explicit TellingForeground(fake::FakeForeground& inner) : inner_(inner) {}
  NativeWindow current() override { return inner_.current(); }
  std::optional<WindowProcess> process_of(NativeWindow window) override {
    ++lookups_;
    return inner_.process_of(window);
  }
  bool is_shell_window(NativeWindow window) override { return inner_.is_shell_window(window); }
  bool is_minimized(NativeWindow window) override { return inner_.is_minimized(window); }
  bool activate(NativeWindow window) override { return inner_.activate(window); }
  bool wait_for_change(Clock&, Duration, std::stop_token stop) override {
    std::unique_lock lock(mutex_);
    ++waits_;
    if (!changed_.wait(lock, stop, [&] { return notices_ != seen_; })) return false;
    seen_ = notices_;
    return true;
  }

  void put_in_front(NativeWindow window) {
    inner_.set_current(window);
    notice();
  }
  // A notice without a new window in front (another property of the root changed, say).
  void notice() {
    {
      std::lock_guard lock(mutex_);
      ++notices_;
    }
    changed_.notify_all();
  }
  size_t lookups() const { return lookups_; }
  size_t waits() const {
    std::lock_guard lock(mutex_);
    return waits_;
  }

 private:
  fake::FakeForeground& inner_;
  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  uint64_t notices_ = 0, seen_ = 0;
  size_t waits_ = 0;
  std::atomic<size_t> lookups_{0};
};

// Real time: the tracker runs on a thread of its own and is woken at each notice.
TEST_F(FocusTest, TrackerThatIsToldOfChangesLooksUpEachWindowOnceAndNeverPolls) {
  TellingForeground fg(platform.foreground);
  Platform ports = replace_ports(platform.ports(), {.foreground = &fg});
  // A second App on the same desktop, whose foreground tells of changes.
  App told(ports, f.config, f.executor, nullptr);
  told.register_state(std::make_unique<AppState>(f.dir / "told.json", nullptr, Settings{}));
  const auto remembered = [&] { return told.state().last_foreign_window.load(); };

  platform.foreground.set_current(kForeignA);
  std::jthread tracker([&](std::stop_token stop) { focus_tracker(told, stop); });
  ASSERT_TRUE(testing::wait_until([&] { return fg.waits() == 1; }));
  EXPECT_EQ(remembered(), kForeignA);
  EXPECT_EQ(fg.lookups(), 1u);

  // Notices without a new window in front cost no lookup.
  fg.notice();
  ASSERT_TRUE(testing::wait_until([&] { return fg.waits() == 2; }));
  fg.put_in_front(kForeignA);
  ASSERT_TRUE(testing::wait_until([&] { return fg.waits() == 3; }));
  EXPECT_EQ(fg.lookups(), 1u);

  struct Step {
    NativeWindow in_front;
    NativeWindow remembered;
  };
  const Step steps[] = {{kOwn, kForeignA},
                        {kShell, kForeignA},
                        {0, kForeignA},
                        {kForeignB, kForeignB},
                        {kOwn, kForeignB}};
  for (const Step& step : steps) {
    const size_t waits = fg.waits();
    fg.put_in_front(step.in_front);
    ASSERT_TRUE(testing::wait_until([&] { return fg.waits() == waits + 1; }));
    EXPECT_EQ(remembered(), step.remembered);
  }
  // One lookup per window that came to the front (none for no window), and no sleeping.
  EXPECT_EQ(fg.lookups(), 5u);
  EXPECT_TRUE(platform.clock.sleeps().empty());

  tracker.request_stop();
  tracker.join();
}

TEST_F(FocusTest, TrackerLooksOnceAtStartEvenWhenStoppedAtOnce) {
  platform.foreground.set_current(kForeignA);
  std::stop_source stop;
  stop.request_stop();
  focus_tracker(app, stop.get_token());
  EXPECT_EQ(app.state().last_foreign_window.load(), kForeignA);
}

TEST_F(FocusTest, FocusWindowShowsRaisesKeepsOnTopAndFocuses) {
  WindowSpec spec;
  spec.label = "menu";
  ASSERT_TRUE(platform.windows.create(spec));
  const NativeWindow native = platform.windows.window("menu")->native;

  focus_window(app, WindowId::Menu);

  auto menu = platform.windows.window("menu");
  EXPECT_TRUE(menu->visible);
  EXPECT_TRUE(menu->on_top);
  EXPECT_TRUE(menu->focused);
  EXPECT_EQ(platform.foreground.activations(), std::vector<NativeWindow>{native});
  EXPECT_EQ(platform.foreground.current(), native);
}

TEST_F(FocusTest, FocusWindowWithoutSuchWindowDoesNothing) {
  focus_window(app, WindowId::Menu);
  EXPECT_TRUE(platform.foreground.activations().empty());
}

TEST_F(FocusTest, ForceForegroundRestoresButActivateWindowLeavesAMinimisedWindowAlone) {
  fake::FakeForeground& fg = platform.foreground;
  fg.set_minimized(kForeignA, true);
  activate_window(app, kForeignA);
  EXPECT_TRUE(fg.activations().empty());
  EXPECT_TRUE(fg.is_minimized(kForeignA));

  force_foreground(app, kForeignA);
  EXPECT_EQ(fg.activations(), std::vector<NativeWindow>{kForeignA});
  EXPECT_FALSE(fg.is_minimized(kForeignA));
  EXPECT_EQ(fg.current(), kForeignA);

  activate_window(app, kForeignB);
  EXPECT_EQ(fg.current(), kForeignB);

  // No window: nothing is asked of the system.
  activate_window(app, 0);
  force_foreground(app, 0);
  EXPECT_EQ(fg.activations().size(), 2u);
}

TEST_F(FocusTest, ShellWindowTestAsksThePort) {
  EXPECT_TRUE(is_shell_window(app, kShell));
  EXPECT_FALSE(is_shell_window(app, kForeignA));
  EXPECT_FALSE(is_shell_window(app, 0));
}

}  // namespace
}  // namespace velorin
