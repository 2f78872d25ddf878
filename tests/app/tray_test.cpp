#include "app/tray.h"

#include <gtest/gtest.h>

#include "support/app_fixture.h"

namespace velorin {
namespace {

using namespace std::chrono_literals;

class TrayTest : public ::testing::Test {
 protected:
  TrayTest() {
    f.register_state();
    EXPECT_TRUE(build_tray(*f.app));
  }
  std::string text_of(const std::string& id) {
    const TraySpec spec = *f.fake.tray.spec();
    for (const auto& item : spec.items)
      if (item.id == id) return item.text;
    return "<missing>";
  }
  testing::AppFixture f;
};

TEST_F(TrayTest, MenuHoldsTheItemsInOrder) {
  const TraySpec spec = *f.fake.tray.spec();
  EXPECT_EQ(spec.tooltip, "Velorin");
  EXPECT_EQ(spec.icon_png.substr(1, 3), "PNG");
  std::vector<std::string> ids;
  for (const auto& item : spec.items) ids.push_back(item.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"status", "", "menu", "snip", "settings", "pause",
                                           "update", "", "quit"}));
  EXPECT_FALSE(spec.items[0].enabled);
  EXPECT_EQ(spec.items[0].text, "Velorin \u2013 running");
  EXPECT_EQ(spec.items[3].text, "Screen area\u2026");
  EXPECT_EQ(spec.items[2].text, "Open the menu (Ctrl+Space)");
  EXPECT_TRUE(f.app->update_menu_item().load());
}

TEST_F(TrayTest, PauseAndResumeSwitchTextsAndHotkeys) {
  f.fake.tray.choose("pause");
  EXPECT_TRUE(f.app->state().paused.load());
  EXPECT_EQ(text_of("pause"), "Resume");
  EXPECT_EQ(text_of("status"), "Velorin \u2013 paused");
  EXPECT_TRUE(f.fake.hotkeys.registered().empty());

  f.fake.tray.choose("pause");
  EXPECT_FALSE(f.app->state().paused.load());
  EXPECT_EQ(text_of("pause"), "Pause");
  EXPECT_EQ(text_of("status"), "Velorin \u2013 running");
  EXPECT_FALSE(f.fake.hotkeys.registered().empty());
}

TEST_F(TrayTest, QuitEndsTheLoopWithCodeZero) {
  f.fake.tray.choose("quit");
  EXPECT_TRUE(f.fake.main_loop.quit_requested());
  EXPECT_EQ(f.fake.main_loop.exit_code(), 0);
}

TEST_F(TrayTest, DoubleClickOpensTheSettingsAndSilencesTheNextClick) {
  f.fake.tray.click(TrayIconEvent::LeftDoubleClick);
  auto settings = f.fake.windows.window("settings");
  ASSERT_TRUE(settings);
  EXPECT_TRUE(settings->visible);
  EXPECT_EQ(settings->width, 680);
  EXPECT_EQ(settings->spec.url, "index.html?view=settings");
  const SteadyTime stored = **f.app->last_tray_click().lock();
  EXPECT_EQ(stored, f.fake.clock.now());
}

}  // namespace
}  // namespace velorin
