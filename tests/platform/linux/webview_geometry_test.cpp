// The windows' geometry in physical pixels: the scale's conversions, and a display that GTK
// scales by 2, where everything the port reports or takes is twice GTK's logical pixels (it runs
// as a child process, since the scale is fixed when GTK starts).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "base/json.h"
#include "platform/linux/main_loop.h"
#include "platform/linux/webview_host.h"
#include "support/gtk_test_support.h"

namespace velorin::linux_desktop {
namespace {

using test_support::Child;

constexpr const char* kRole = "VELORIN_TEST_SCALED_ROLE";

TEST(ScaledDisplayChild, DISABLED_Report) {
  if (!std::getenv(kRole)) GTEST_SKIP() << "only run as a child of the scaled-display test";
  if (!init_gtk()) _exit(2);
  GtkMainLoop loop;
  WebViewHost host(loop);
  WindowSpec spec;
  spec.label = "result";
  spec.url = "index.html?view=result";
  spec.title = "Velorin";
  spec.width = 470;
  spec.height = 260;
  spec.resizable = true;
  if (!host.create(spec)) _exit(3);
  (void)host.set_outer_position("result", {201, -101});
  json report;
  const auto monitors = host.monitors();
  for (const auto& m : monitors.value())
    report["monitors"].push_back({m.bounds.x, m.bounds.y, m.bounds.width, m.bounds.height,
                                  m.work_area.width, m.work_area.height, m.scale});
  report["scale"] = host.scale_factor("result").value();
  report["inner"] = {host.inner_size("result")->width, host.inner_size("result")->height};
  report["position"] = {host.outer_position("result")->x, host.outer_position("result")->y};
  std::printf("report %s\n", report.dump().c_str());
  std::fflush(stdout);
  _exit(0);
}

TEST(ScaledDisplay, ThePortSpeaksInPhysicalPixels) {
  gchar* self = g_file_read_link("/proc/self/exe", nullptr);
  ASSERT_NE(self, nullptr);
  Child child({self, "--gtest_filter=ScaledDisplayChild.DISABLED_Report",
               "--gtest_also_run_disabled_tests"},
              {{"GDK_SCALE", "2"}, {kRole, "1"}});
  g_free(self);
  std::optional<std::string> line;
  while ((line = child.line()) && line->rfind("report ", 0) != 0) {
  }
  ASSERT_TRUE(line) << "the child reported nothing";
  const json report = json::parse(line->substr(7));
  // The X screen is 1920 x 1080 device pixels.
  EXPECT_EQ(report["monitors"], (json{{0, 0, 1920, 1080, 1920, 1080, 2.0}}));
  EXPECT_EQ(report["scale"], 2.0);
  EXPECT_EQ(report["inner"], (json{940, 520}));
  // Positions go to GTK halved and rounded down, and come back doubled.
  EXPECT_EQ(report["position"], (json{200, -102}));
  EXPECT_EQ(child.wait(), 0);
}

TEST(PixelScale, ConvertsBetweenLogicalAndPhysical) {
  const PixelScale two{2};
  EXPECT_EQ(two.to_physical(470.0), 940);
  EXPECT_EQ(two.to_physical(0.25), 1);
  EXPECT_EQ(two.to_physical(1e12), INT32_MAX);
  EXPECT_EQ(two.to_physical(-1e12), INT32_MIN);
  EXPECT_EQ(two.to_physical(std::nan("")), 0);
  EXPECT_EQ(two.to_logical(941), 470);
  EXPECT_EQ(two.to_logical(-1921), -961);  // a monitor left of the primary one
  const Rect r = two.to_physical(Rect{-960, 0, 960, 540});
  EXPECT_EQ(r.x, -1920);
  EXPECT_EQ(r.width, 1920);
  EXPECT_EQ(r.height, 1080);
}

}  // namespace
}  // namespace velorin::linux_desktop
