// The snip window on a desktop that GTK scales by 2 (GDK_SCALE=2), at each font resolution: a
// dragged area comes back as exactly the screen's pixels under the drag, also where its edges fall
// on an odd screen pixel, half of one of GTK's logical pixels, where the page's pointer positions
// (whole CSS pixels) cannot end. GTK's scale is fixed when it starts, so the drags of
// FontResolution run in a child process of this test program, started scaled.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/gtk_test_support.h"

namespace velorin::e2e {
namespace {

using linux_desktop::test_support::Child;

TEST(SnipAtDesktopScaleTwo, ADraggedAreaIsCapturedPixelForPixelAtEveryFontResolution) {
  gchar* self = g_file_read_link("/proc/self/exe", nullptr);
  ASSERT_NE(self, nullptr);
  Child child({self, "--gtest_filter=Dpi/FontResolution.ADraggedAreaIsCapturedPixelForPixel/*"},
              {{"GDK_SCALE", "2"}, {"GDK_DPI_SCALE", ""}});
  g_free(self);
  std::string output;
  bool all_passed = false;
  for (std::optional<std::string> line; (line = child.line());) {
    output += *line + "\n";
    if (line->starts_with("[  PASSED  ] 3 tests")) all_passed = true;
  }
  EXPECT_EQ(child.wait(), 0) << output;
  EXPECT_TRUE(all_passed) << "the three drags did not all run and pass:\n" << output;
}

}  // namespace
}  // namespace velorin::e2e
