// The screen of a Wayland session through the desktop's screenshot portal: a fake portal on a bus
// of the test's own answers with a picture, refuses, fails, stays silent or is not there at all.
#include "platform/linux/screen_capture_portal.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <string>

#include "base/image_codec.h"
#include "support/fake_screenshot_portal.h"
#include "support/glib_loop.h"
#include "support/private_bus.h"

namespace velorin {
namespace {

using namespace std::chrono_literals;
using testing::FakeScreenshotPortal;

// The X screen's size, and nothing else of X.
class ScreenOfSize final : public ScreenCapture {
 public:
  explicit ScreenOfSize(Rect bounds) : bounds_(bounds) {}
  Result<Image> capture(Rect) override { return fail("no pixels here"); }
  Result<Rect> screen_bounds() override { return bounds_; }
  bool composited() override { return true; }
  void watch_unmap(NativeWindow) override {}
  bool wait_until_unmapped(NativeWindow, Duration) override { return true; }

 private:
  Rect bounds_;
};

// Pixel (x, y) is red x, green y, blue 7: where a pixel of a cut came from shows in it.
RgbaImage gradient(size_t width, size_t height) {
  RgbaImage image;
  image.width = width;
  image.height = height;
  for (size_t y = 0; y < height; ++y)
    for (size_t x = 0; x < width; ++x)
      image.pixels.insert(image.pixels.end(),
                          {static_cast<uint8_t>(x), static_cast<uint8_t>(y), 7, 255});
  return image;
}

// The pixel (x, y) of the image, as red, green, blue.
std::array<int, 3> at(const Image& image, int x, int y) {
  const auto* p = reinterpret_cast<const uint8_t*>(image.rgba.data()) +
                  (static_cast<size_t>(y) * image.width + x) * 4;
  return {p[0], p[1], p[2]};
}

TEST(CutAreaTest, TheAreaOfAPictureOfTheWholeScreenAtItsScale) {
  const Rect screen{0, 0, 100, 60};
  const struct {
    const char* name;
    size_t picture_width, picture_height;
    Rect area;
    Rect expected;  // the size, and the first pixel's source at scale 1
    int scale;
  } cases[] = {
      {"the X screen's own size", 100, 60, {10, 20, 30, 15}, {10, 20, 30, 15}, 1},
      // Each X pixel is the mean of the 2 × 2 the desktop drew for it.
      {"a desktop scale of 2", 200, 120, {10, 20, 30, 15}, {10, 20, 30, 15}, 2},
      {"an area reaching off the screen", 100, 60, {90, 50, 30, 30}, {90, 50, 10, 10}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto image = cut_area(gradient(c.picture_width, c.picture_height), screen, c.area);
    ASSERT_TRUE(image) << image.error();
    ASSERT_EQ(image->width, c.expected.width);
    ASSERT_EQ(image->height, c.expected.height);
    for (int y : {0, c.expected.height - 1})
      for (int x : {0, c.expected.width - 1}) {
        // The mean of x·s, x·s + 1, rounded down, is x·s.
        const std::array<int, 3> expected = {(c.expected.x + x) * c.scale,
                                             (c.expected.y + y) * c.scale, 7};
        EXPECT_EQ(at(*image, x, y), expected) << x << "," << y;
        EXPECT_EQ(image->rgba[(static_cast<size_t>(y) * image->width + x) * 4 + 3], '\xff');
      }
  }
  EXPECT_FALSE(cut_area(gradient(100, 60), screen, {200, 0, 10, 10})) << "off the screen";
}

class PortalScreenCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(bus_.up()) << "no dbus-daemon"; }

  // A capture on a thread of its own, as a pick's is, while this thread serves the portal.
  Result<Image> capture(Rect area, Duration limit = 20s) {
    PortalScreenCapture portal(x_, PortalOptions{bus_.address(), limit});
    auto done = std::async(std::launch::async, [&] { return portal.capture(area); });
    EXPECT_TRUE(
        testing::pump_until([&] { return done.wait_for(0s) == std::future_status::ready; },
                            std::chrono::duration_cast<std::chrono::milliseconds>(limit) + 60s));
    return done.get();
  }

  testing::PrivateBus bus_;
  ScreenOfSize x_{Rect{0, 0, 100, 60}};
};

TEST_F(PortalScreenCaptureTest, ThePortalsPictureOfTheWholeScreenGivesTheArea) {
  FakeScreenshotPortal portal(bus_.address());
  ASSERT_TRUE(portal.connected());
  ASSERT_TRUE(testing::pump_until([&] { return portal.owned(); }));
  portal.picture = *encode_png(gradient(200, 120));

  auto image = capture(Rect{10, 20, 30, 15});
  ASSERT_TRUE(image) << image.error();
  ASSERT_EQ(image->width, 30);
  ASSERT_EQ(image->height, 15);
  EXPECT_EQ(at(*image, 0, 0), (std::array<int, 3>{20, 40, 7}));
  EXPECT_EQ(at(*image, 29, 14), (std::array<int, 3>{78, 68, 7}));

  // Asked without a dialog, on a path of the caller's token; the picture's file stays the
  // portal's.
  ASSERT_EQ(portal.requests.size(), 1u);
  EXPECT_FALSE(portal.requests[0].interactive);
  EXPECT_FALSE(portal.requests[0].token.empty());
  EXPECT_EQ(portal.requests[0].parent_window, "");
  ASSERT_EQ(portal.files.size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(portal.files[0]));

  // Each capture asks anew.
  ASSERT_TRUE(capture(Rect{0, 0, 4, 4}));
  EXPECT_EQ(portal.requests.size(), 2u);
}

TEST_F(PortalScreenCaptureTest, NoPictureIsAScreenThatCannotBeReadInThisSession) {
  const struct {
    const char* name;
    std::optional<FakeScreenshotPortal::Answer> answer;  // none: no portal on the bus
    const char* why;
  } cases[] = {
      {"refused", FakeScreenshotPortal::Answer::Refused, "refused"},
      {"failed", FakeScreenshotPortal::Answer::Failed, "failed"},
      {"an error", FakeScreenshotPortal::Answer::Error, "did not answer"},
      {"silent", FakeScreenshotPortal::Answer::Silent, "in time"},
      {"no portal", std::nullopt, "did not answer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<FakeScreenshotPortal> portal;
    if (c.answer) {
      portal.emplace(bus_.address());
      ASSERT_TRUE(testing::pump_until([&] { return portal->owned(); }));
      portal->answer = *c.answer;
    }
    auto image = capture(Rect{10, 20, 30, 15}, 2s);
    ASSERT_FALSE(image);
    EXPECT_TRUE(unreadable_screen(image.error())) << image.error();
    EXPECT_NE(image.error().find(c.why), std::string::npos) << image.error();
    if (portal) {
      EXPECT_EQ(portal->requests.size(), 1u);
    }
  }
}

}  // namespace
}  // namespace velorin
