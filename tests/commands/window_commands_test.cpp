#include "commands/window_commands.h"

#include <gtest/gtest.h>

#include "core/windows.h"
#include "support/app_fixture.h"

namespace velorin {
namespace {

using testing::AppFixture;

TEST(FitHeightCap, IsAShareOfTheWorkAreaInLogicalPixels) {
  struct Case {
    std::optional<Rect> work_area;
    double scale;
    bool center;
    double cap;
  };
  const Case cases[] = {
      {Rect{0, 0, 1920, 1040}, 1.0, true, 977.6},
      {Rect{0, 0, 1920, 1040}, 1.0, false, 884},
      {Rect{0, 0, 2880, 1560}, 1.5, true, 977.6},
      {Rect{0, 0, 2880, 1560}, 1.5, false, 884},
      {std::nullopt, 1.0, true, 900},
      {std::nullopt, 2.0, false, 900},
  };
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(fit_height_cap(c.work_area, c.scale, c.center), c.cap)
        << c.scale << " " << c.center;
}

class FitHeightTest : public ::testing::Test {
 protected:
  FitHeightTest() { f.register_state(Settings{}); }
  void SetUp() override { ASSERT_TRUE(ensure_window(*f.app, WindowId::Result).ok()); }
  void place(int32_t x, int32_t y) {
    ASSERT_TRUE(f.fake.windows.set_outer_position("result", {x, y}).ok());
  }
  fake::FakeWindow fit(json args) {
    const CommandReply reply = f.call("result", "fit_height", std::move(args));
    EXPECT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(reply.value, nullptr);
    return *f.fake.windows.window("result");
  }
  AppFixture f;  // one monitor, 1920 x 1080 with a work area 1040 high
};

TEST_F(FitHeightTest, CapsTheHeightAndKeepsTheWidth) {
  EXPECT_EQ(fit({{"height", 5000}}).height, 884);
  EXPECT_EQ(fit({{"height", 300}}).height, 300);
  ASSERT_TRUE(f.fake.windows.set_inner_size("result", 600, 300).ok());  // widened by hand
  const auto w = fit({{"height", 420.5}, {"center", false}});
  EXPECT_EQ(w.width, 600);
  EXPECT_EQ(w.height, 420.5);
}

// Where the desktop's font resolution makes a CSS pixel of the page more than a logical one, the
// window gets the logical height that holds the page's CSS height; the cap stays a share of the
// work area, whatever the zoom.
TEST_F(FitHeightTest, ThePagesCssHeightTakesThePageZoomInLogicalPixels) {
  const struct {
    double zoom, height;
    bool center;
    double logical;
  } cases[] = {
      {1.25, 300, false, 375},   // 120 dpi
      {1.5, 300, false, 450},    // 144 dpi
      {2.0, 300, true, 600},     // 192 dpi
      {1.5, 5000, false, 884},   // capped: 85 % of 1040
      {2.0, 5000, true, 977.6},  // capped: 94 % of 1040
      {0.5, 400, false, 200},    // scale 2 with the resolution halved back
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.zoom) + " " + std::to_string(c.height));
    f.fake.windows.set_page_zoom(c.zoom);
    place(100, 100);
    const auto w = fit({{"height", c.height}, {"center", c.center}});
    EXPECT_DOUBLE_EQ(w.height, c.logical);
    EXPECT_EQ(w.width, 470);  // the window's width as it stands, already logical
  }
  // A zoom that cannot be read counts as 1.
  f.fake.windows.set_page_zoom(std::nullopt);
  EXPECT_EQ(fit({{"height", 300}}).height, 300);
}

// A window whose size cannot be read keeps the width of its own record, at the page zoom.
TEST(FitHeight, AWindowOfUnreadableSizeTakesTheWidthOfItsOwnRecord) {
  const struct {
    WindowId id;
    const char* label;
    double zoom, width;
  } cases[] = {
      {WindowId::Menu, "menu", 1.0, 430},         {WindowId::Menu, "menu", 1.5, 645},
      {WindowId::Settings, "settings", 1.0, 680}, {WindowId::Onboarding, "onboarding", 2.0, 1040},
      {WindowId::Result, "result", 1.0, 470},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.label) + " " + std::to_string(c.zoom));
    AppFixture f;
    f.register_state(Settings{});
    f.fake.windows.set_page_zoom(c.zoom);
    ASSERT_TRUE(show_window(*f.app, c.id).ok());
    f.fake.windows.fail_inner_size(c.label);
    const CommandReply reply = f.call(c.label, "fit_height", {{"height", 300}});
    EXPECT_TRUE(reply.ok) << reply.error;
    const auto w = f.fake.windows.window(c.label);
    EXPECT_DOUBLE_EQ(w->width, c.width);
    EXPECT_DOUBLE_EQ(w->height, 300 * c.zoom);
  }
}

TEST_F(FitHeightTest, MovesUpOnlyToBringTheBottomOntoTheWorkArea) {
  place(100, 900);
  auto w = fit({{"height", 300}});
  EXPECT_EQ(w.position.x, 100);
  EXPECT_EQ(w.position.y, 740);

  place(100, 200);
  w = fit({{"height", 400}});
  EXPECT_EQ(w.position.x, 100);
  EXPECT_EQ(w.position.y, 200);
}

TEST_F(FitHeightTest, PlacesByTheHeightTheWindowKeepsAtItsMinimum) {
  // The result window is never lower than 150: a short page still takes 150 of the work area.
  place(100, 1000);
  const auto w = fit({{"height", 54}});
  EXPECT_EQ(w.height, 150);
  EXPECT_EQ(w.position.y, 1040 - 150);
}

TEST_F(FitHeightTest, CentringComesAfterTheMoveAndDecidesThePlace) {
  place(100, 500);
  const auto w = fit({{"height", 5000}, {"center", true}});
  EXPECT_DOUBLE_EQ(w.height, 977.6);
  EXPECT_EQ(w.position.x, (1920 - 470) / 2);
  EXPECT_EQ(w.position.y, (1040 - 978) / 2);
  // The placing, the move check, then the shell's centring.
  const auto lines = f.fake.log.lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "windows.set_outer_position result"), 1 + 1);
  const auto moved = std::find(lines.rbegin(), lines.rend(), "windows.set_outer_position result");
  const auto centred = std::find(lines.rbegin(), lines.rend(), "windows.center result");
  ASSERT_NE(centred, lines.rend());
  EXPECT_LT(centred, moved) << "centred before the move check";
}

// No monitor to read: the cap is 900 and the move check leaves the window where it is; asked to
// centre, the shell still centres it, knowing its monitor where the command could not.
TEST_F(FitHeightTest, WithoutMonitorsTheCapIs900AndTheShellStillCentres) {
  place(100, 900);
  f.fake.desktop.set_monitors(std::nullopt);
  auto w = fit({{"height", 5000}});
  EXPECT_EQ(w.height, 900);
  EXPECT_EQ(w.position.y, 900);
  EXPECT_EQ(w.centered, 0);
  w = fit({{"height", 5000}, {"center", true}});
  EXPECT_EQ(w.height, 900);
  EXPECT_EQ(w.centered, 1);
}

TEST_F(FitHeightTest, UnreadableArgumentsLeaveTheWindowAlone) {
  for (const json& args : {json{{"center", true}}, json{{"height", 300}, {"center", "yes"}}}) {
    const CommandReply reply = f.call("result", "fit_height", args);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(f.fake.windows.window("result")->height, 260);
  }
}

class OpenSettingsTest : public ::testing::Test {
 protected:
  OpenSettingsTest() { f.register_state(Settings{}); }
  void SetUp() override {
    for (WindowId id : {WindowId::Result, WindowId::Menu})
      ASSERT_TRUE(show_window(*f.app, id).ok());
  }
  CommandReply open(json args) { return f.call("result", "open_settings", std::move(args)); }
  AppFixture f;
};

TEST_F(OpenSettingsTest, HidesThePopUpsAndOpensTheSettingsOnTheTab) {
  const CommandReply reply = open({{"tab", "key"}});
  ASSERT_TRUE(reply.ok) << reply.error;
  EXPECT_EQ(reply.value, nullptr);
  EXPECT_FALSE(f.fake.windows.window("result")->visible);
  EXPECT_FALSE(f.fake.windows.window("menu")->visible);
  const auto settings = f.fake.windows.window("settings");
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->spec.url, "index.html?view=settings&tab=key");
  EXPECT_EQ(settings->spec.width, 680);
  EXPECT_EQ(settings->spec.height, 660);
  EXPECT_TRUE(settings->visible);
}

TEST_F(OpenSettingsTest, AnOpenWindowGetsTheTabEventOnlyForASettingsTab) {
  ASSERT_TRUE(open(json::object()).ok);
  EXPECT_EQ(f.fake.windows.window("settings")->spec.url, "index.html?view=settings");
  for (const char* tab : {"Key", "", "help"}) ASSERT_TRUE(open({{"tab", tab}}).ok);
  ASSERT_TRUE(open({{"tab", nullptr}}).ok);
  EXPECT_TRUE(f.fake.pages.events_of("settings").empty());

  ASSERT_TRUE(open({{"tab", "modes"}}).ok);
  const auto events = f.fake.pages.events_of("settings");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], (std::pair<std::string, ordered_json>{"settings:tab", "modes"}));
}

TEST_F(OpenSettingsTest, ARefusedTabTouchesNoWindow) {
  EXPECT_FALSE(open({{"tab", 5}}).ok);
  EXPECT_TRUE(f.fake.windows.window("result")->visible);
  EXPECT_TRUE(f.fake.windows.window("menu")->visible);
  EXPECT_FALSE(f.fake.windows.window("settings"));
}

TEST_F(OpenSettingsTest, AFailedOpeningIsNotReported) {
  f.fake.windows.fail_create("settings");
  const CommandReply reply = open({{"tab", "about"}});
  EXPECT_TRUE(reply.ok);
  EXPECT_FALSE(f.fake.windows.window("result")->visible);
  EXPECT_FALSE(f.fake.windows.window("settings"));
}

}  // namespace
}  // namespace velorin
