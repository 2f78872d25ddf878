/*
 * Checks what X11Idle reports against a real X server and GTK. One test moves the pointer with
 * xdotool and bounds the reported idle time by a clock of its own; the other changes GTK's
 * double-click setting and reads it back from the main thread and from a worker. Both skip without
 * a display.
 */
#include "platform/linux/idle_x11.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

#include "support/glib_loop.h"
#include "support/x11_fixture.h"

namespace velorin {
namespace {

TEST(X11Idle, IdleTimeStartsAgainAtTheLastInput) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
  ASSERT_TRUE(testing::have_program("xdotool"));
  testing::GlibTestLoop loop;
  X11Idle idle(loop);
  ASSERT_TRUE(idle.idle_for().has_value());

  const auto before_input = std::chrono::steady_clock::now();
  ASSERT_TRUE(testing::xdotool("mousemove 500 400 mousemove 510 410"));
  auto since_input = idle.idle_for();
  // Read after idle_for, so this span covers the whole time since the input and is an upper bound.
  const auto elapsed = std::chrono::steady_clock::now() - before_input;
  ASSERT_TRUE(since_input);
  // The cast cuts fractions: 12.7 ms becomes 12, so the limit is 13.
  EXPECT_LE(*since_input, std::chrono::duration_cast<std::chrono::milliseconds>(elapsed) +
                              std::chrono::milliseconds(1));
}

TEST(X11Idle, DoubleClickTimeIsGtksSettingReadOnTheMainThread) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "GTK needs a display";
  testing::GlibTestLoop loop;
  X11Idle idle(loop);
  g_object_set(gtk_settings_get_default(), "gtk-double-click-time", 250, nullptr);
  EXPECT_EQ(idle.double_click_time(), std::chrono::milliseconds(250));

  std::optional<std::chrono::milliseconds> from_worker;
  std::thread worker([&] { from_worker = idle.double_click_time(); });
  EXPECT_TRUE(testing::pump_until([&] { return from_worker.has_value(); }));
  worker.join();
  EXPECT_EQ(from_worker, std::chrono::milliseconds(250));
  // The settings object is shared by the whole process, so 250 must not stay behind.
  g_object_set(gtk_settings_get_default(), "gtk-double-click-time", 400, nullptr);
}

}  // namespace
}  // namespace velorin
