#include "commands/window_close_commands.h"

#include <gtest/gtest.h>

#include "commands/command_fixture.h"
#include "support/app_fixture.h"

namespace velorin {
namespace {

using testing::CommandFixture;

TEST(CloseWindow, DestroysSettingsAndOnboardingAndHidesThePopUps) {
  const std::pair<const char*, bool> cases[] = {
      {"settings", true}, {"onboarding", true}, {"result", false}, {"menu", false}, {"snip", false},
  };
  for (const auto& [label, destroyed] : cases) {
    CommandFixture f;
    testing::create_window(f.platform.windows, label);
    ASSERT_TRUE(f.platform.windows.show(label));
    const CommandReply reply = f.call(label, "close_window", json::object());
    ASSERT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(reply.value, nullptr);
    EXPECT_EQ(f.platform.windows.exists(label), !destroyed) << label;
    if (!destroyed) {
      EXPECT_FALSE(f.platform.windows.window(label)->visible) << label;
      // Closed once more while hidden, or as a window that is gone: nothing to report.
      EXPECT_TRUE(f.call(label, "close_window", json::object()).ok);
    }
  }
}

TEST(MenuBlurredEarly, HidesTheMenuOnlyWhenAnotherProgramTookTheFocus) {
  constexpr NativeWindow kPanel = 0x7001, kEditor = 0x7002, kOwn = 0x7003, kUnknown = 0x7004;
  struct Case {
    const char* what;
    NativeWindow front;
    bool hidden;
  };
  const Case cases[] = {
      {"a panel or the desktop", kPanel, false},
      {"no window", 0, false},
      {"one of ours", kOwn, false},
      {"another program", kEditor, true},
      {"a window of no known process", kUnknown, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CommandFixture f;
    f.platform.foreground.set_shell_window(kPanel);
    f.platform.foreground.set_process(kPanel, {10, false, false});
    f.platform.foreground.set_process(kEditor, {20, false, false});
    f.platform.foreground.set_process(kOwn, {30, false, true});
    f.platform.foreground.set_current(c.front);
    testing::create_window(f.platform.windows, "menu");
    ASSERT_TRUE(f.platform.windows.show("menu"));

    auto replies = f.send("menu", "menu_blurred_early", json::object());
    ASSERT_EQ(replies->count(), 1u);
    EXPECT_EQ(replies->list[0].value, nullptr);
    // The menu is brought back only after the reply, from the main thread's queue.
    EXPECT_FALSE(f.platform.windows.window("menu")->focused);
    f.platform.main_loop.run_pending();
    const auto menu = f.platform.windows.window("menu");
    EXPECT_EQ(menu->visible, !c.hidden);
    EXPECT_EQ(menu->focused, !c.hidden);
    EXPECT_TRUE(f.violations().empty());
  }
}

TEST(MenuBlurredEarly, AMenuHiddenMeanwhileIsNotBroughtBack) {
  CommandFixture f;
  testing::create_window(f.platform.windows, "menu");
  auto replies = f.send("menu", "menu_blurred_early", json::object());
  ASSERT_EQ(replies->count(), 1u);
  f.platform.main_loop.run_pending();
  EXPECT_FALSE(f.platform.windows.window("menu")->visible);
  EXPECT_FALSE(f.platform.windows.window("menu")->focused);
}

}  // namespace
}  // namespace velorin
