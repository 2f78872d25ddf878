#include "commands/window_close_commands.h"

#include <gtest/gtest.h>

#include "support/app_fixture.h"

namespace velorin {
namespace {

using testing::AppFixture;

TEST(CloseWindow, DestroysSettingsAndOnboardingAndHidesThePopUps) {
  const std::pair<const char*, bool> cases[] = {
      {"settings", true}, {"onboarding", true}, {"result", false}, {"menu", false}, {"snip", false},
  };
  for (const auto& [label, destroyed] : cases) {
    AppFixture f;
    f.register_state(Settings{});
    testing::create_window(f.fake.windows, label);
    ASSERT_TRUE(f.fake.windows.show(label));
    const CommandReply reply = f.call(label, "close_window", json::object());
    ASSERT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(reply.value, nullptr);
    EXPECT_EQ(f.fake.windows.exists(label), !destroyed) << label;
    if (!destroyed) {
      EXPECT_FALSE(f.fake.windows.window(label)->visible) << label;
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
    AppFixture f;
    f.register_state(Settings{});
    f.fake.foreground.set_shell_window(kPanel);
    f.fake.foreground.set_process(kPanel, {10, false, false});
    f.fake.foreground.set_process(kEditor, {20, false, false});
    f.fake.foreground.set_process(kOwn, {30, false, true});
    f.fake.foreground.set_current(c.front);
    testing::create_window(f.fake.windows, "menu");
    ASSERT_TRUE(f.fake.windows.show("menu"));

    auto replies = f.send("menu", "menu_blurred_early", json::object());
    ASSERT_EQ(replies->count(), 1u);
    EXPECT_EQ(replies->list[0].value, nullptr);
    // The menu is brought back only after the reply, from the main thread's queue.
    EXPECT_FALSE(f.fake.windows.window("menu")->focused);
    f.fake.main_loop.run_pending();
    const auto menu = f.fake.windows.window("menu");
    EXPECT_EQ(menu->visible, !c.hidden);
    EXPECT_EQ(menu->focused, !c.hidden);
    EXPECT_TRUE(f.violations().empty());
  }
}

TEST(MenuBlurredEarly, AMenuHiddenMeanwhileIsNotBroughtBack) {
  AppFixture f;
  f.register_state(Settings{});
  testing::create_window(f.fake.windows, "menu");
  auto replies = f.send("menu", "menu_blurred_early", json::object());
  ASSERT_EQ(replies->count(), 1u);
  f.fake.main_loop.run_pending();
  EXPECT_FALSE(f.fake.windows.window("menu")->visible);
  EXPECT_FALSE(f.fake.windows.window("menu")->focused);
}

}  // namespace
}  // namespace velorin
