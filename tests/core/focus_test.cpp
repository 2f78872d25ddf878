#include "core/focus.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/fake/platform.h"
#include "support/temp_dir.h"

namespace velorin {
namespace {

using namespace std::chrono_literals;

constexpr NativeWindow kForeignA = 0x10, kForeignB = 0x20, kOwn = 0x30, kShell = 0x40,
                       kNoProcess = 0x50;

class FocusTest : public ::testing::Test {
 protected:
  FocusTest() : platform(dir.path()), app(platform.ports(), config, executor, nullptr) {
    app.register_state(std::make_unique<AppState>(dir / "settings.json", nullptr, Settings{}));
    fake::FakeForeground& fg = platform.foreground;
    fg.set_process(kForeignA, {200, false, false});
    fg.set_process(kForeignB, {300, true, false});  // elevated still counts as another program
    fg.set_process(kOwn, {100, false, true});
    fg.set_process(kShell, {400, false, false});
    fg.set_shell_window(kShell);
  }

  testing::TempDir dir;
  Config config;
  fake::ManualExecutor executor;
  fake::FakePlatform platform;
  App app;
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

  focus_window(app, "menu");

  auto menu = platform.windows.window("menu");
  EXPECT_TRUE(menu->visible);
  EXPECT_TRUE(menu->on_top);
  EXPECT_TRUE(menu->focused);
  EXPECT_EQ(platform.foreground.activations(), std::vector<NativeWindow>{native});
  EXPECT_EQ(platform.foreground.current(), native);
}

TEST_F(FocusTest, FocusWindowWithoutSuchWindowDoesNothing) {
  focus_window(app, "menu");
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
