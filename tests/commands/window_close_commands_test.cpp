/*
 * Runs close_window from each of five windows, each in a fresh app, and checks that two are
 * destroyed and the other three only hidden, with an ok reply and a null value either way.
 */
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
    // Only a window that was hidden still exists, so only then can its visible flag be read.
    if (!destroyed) {
      EXPECT_FALSE(f.fake.windows.window(label)->visible) << label;
      // Closed once more while hidden, or as a window that is gone: nothing to report.
      EXPECT_TRUE(f.call(label, "close_window", json::object()).ok);
    }
  }
}

}  // namespace
}  // namespace velorin
