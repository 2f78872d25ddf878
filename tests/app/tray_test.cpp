#include "app/tray.h"

#include <gtest/gtest.h>

#include "base/embedded.h"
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
  // What a double click leaves: the settings window shown and no menu.
  void expect_settings_without_menu() {
    auto settings = f.fake.windows.window("settings");
    ASSERT_TRUE(settings);
    EXPECT_TRUE(settings->visible);
    auto menu = f.fake.windows.window("menu");
    EXPECT_FALSE(menu && menu->visible);
  }
  // The clock moves only when a test moves it: the menu a first click opens has threads of its
  // own, whose sleeps would otherwise move it between two clicks of a double click.
  testing::AppFixture f{nullptr, fake::FakeClock::Mode::Manual};
};

TEST_F(TrayTest, MenuHoldsTheItemsInOrder) {
  const TraySpec spec = *f.fake.tray.spec();
  EXPECT_EQ(spec.tooltip, "Velorin");
  EXPECT_EQ(spec.icon_png, *embedded_file("core/data/app_icon_64.png"));
  struct Item {
    const char* id;  // empty for a separator
    const char* text;
    bool enabled;
  };
  const Item expected[] = {
      {"status", "Velorin \u2013 running", false},
      {"", "", true},
      {"menu", "Open the menu (Ctrl+Space)", true},
      {"snip", "Screen area\u2026", true},
      {"settings", "Settings", true},
      {"pause", "Pause", true},
      {"update", "Check for updates", true},
      {"", "", true},
      {"quit", "Quit", true},
  };
  ASSERT_EQ(spec.items.size(), std::size(expected));
  for (size_t i = 0; i < spec.items.size(); ++i) {
    SCOPED_TRACE("position " + std::to_string(i));
    EXPECT_EQ(spec.items[i].id, expected[i].id);
    EXPECT_EQ(spec.items[i].text, expected[i].text);
    EXPECT_EQ(spec.items[i].enabled, expected[i].enabled);
  }
  EXPECT_TRUE(f.app->tray_built());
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

// Each id reaches its own item's action and no other; an id the menu does not have, and the
// status line, do nothing.
TEST(TrayMenuEvent, EachIdDoesItsOwnItemsWork) {
  struct Case {
    const char* id;
    const char* shown;  // the one window it shows; null: none
    // What it leaves on the task runner; none where the menu's own warm-up is queued as well.
    std::optional<size_t> tasks;
    bool paused;
    bool quits;
  };
  const Case cases[] = {
      {"menu", "menu", std::nullopt, false, false},
      {"snip", "snip", std::nullopt, false, false},
      {"settings", "settings", 0, false, false},
      {"pause", nullptr, 0, true, false},
      {"update", nullptr, 1, false, false},
      {"quit", nullptr, 0, false, true},
      {"status", nullptr, 0, false, false},
      {"Settings", nullptr, 0, false, false},
      {"", nullptr, 0, false, false},
      {"main", nullptr, 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("id \"") + c.id + "\"");
    testing::AppFixture f{nullptr, fake::FakeClock::Mode::Manual};
    f.register_state();
    ASSERT_TRUE(build_tray(*f.app));
    f.fake.tray.choose(c.id);
    // The snip window starts on a thread of its own, which shows it through the main loop.
    if (c.shown) {
      EXPECT_TRUE(f.fake.main_loop.pump_until([&] {
        auto window = f.fake.windows.window(c.shown);
        return window && window->visible;
      }));
    }
    f.fake.main_loop.run_pending();
    for (const char* label : {"result", "menu", "snip", "settings", "onboarding"}) {
      auto window = f.fake.windows.window(label);
      const bool shown = c.shown && std::string(c.shown) == label;
      EXPECT_EQ(window && window->visible, shown) << label;
    }
    if (c.tasks) {
      EXPECT_EQ(f.executor.pending(), *c.tasks);
    }
    EXPECT_EQ(f.app->state().paused.load(), c.paused);
    EXPECT_EQ(f.fake.main_loop.quit_requested(), c.quits);
  }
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

struct ClickCase {
  const char* name;
  int system_ms;                // the system's double-click time
  std::optional<int> since_ms;  // since the last double click; negative: stored in the future
  bool opens;
};

TEST(TrayClickRule, ClampedDoubleClickTimeDecidesWhetherAClickOpensTheMenu) {
  const ClickCase cases[] = {
      {"no double click yet", 500, std::nullopt, true},
      {"0.5 s after, 500 ms", 500, 500, true},
      {"0.5 s after, 600 ms", 600, 500, false},
      {"0.8 s after, 600 ms", 600, 800, true},
      {"0.5 s after, 900 ms clamps to 700", 900, 500, false},
      {"0.69 s after, 900 ms clamps to 700", 900, 690, false},
      {"0.7 s after, 900 ms clamps to 700", 900, 700, true},
      {"0.8 s after, 900 ms clamps to 700", 900, 800, true},
      {"0.15 s after, 100 ms clamps to 200", 100, 150, false},
      {"0.2 s after, 100 ms clamps to 200", 100, 200, true},
      {"same instant", 500, 0, false},
      {"stored in the future", 200, -5000, false},
  };
  const SteadyTime now = SteadyTime{} + std::chrono::hours(1);
  for (const ClickCase& c : cases) {
    std::optional<SteadyTime> last;
    if (c.since_ms) last = now - std::chrono::milliseconds(*c.since_ms);
    EXPECT_EQ(tray_click_opens_menu(last, now, std::chrono::milliseconds(c.system_ms)), c.opens)
        << c.name;
  }
}

TEST(TrayActivationsTest, SecondActivateWithinTheDoubleClickTimeIsTheDoubleClick) {
  const SteadyTime t0 = SteadyTime{} + std::chrono::hours(1);
  const auto dc = std::chrono::milliseconds(400);
  struct Step {
    int at_ms;
    TrayIconEvent expected;
  };
  const Step steps[] = {
      {0, TrayIconEvent::LeftClick},          // first: a release
      {399, TrayIconEvent::LeftDoubleClick},  // second, in time
      {450, TrayIconEvent::LeftClick},        // a pair is over: counting starts anew
      {850, TrayIconEvent::LeftClick},        // 400 ms later: too late for a pair
      {900, TrayIconEvent::LeftDoubleClick},  {2000, TrayIconEvent::LeftClick},
      {1000, TrayIconEvent::LeftDoubleClick},  // clock stepped back: no time passed
  };
  TrayActivations activations;
  for (const Step& s : steps)
    EXPECT_EQ(activations.activate(t0 + std::chrono::milliseconds(s.at_ms), dc), s.expected)
        << "at " << s.at_ms << " ms";
}

TEST_F(TrayTest, TwoActivatesOpenTheSettingsAndAThirdSoonAfterIsIgnored) {
  f.fake.idle.set_double_click_time(500ms);
  f.fake.tray.click(TrayIconEvent::Activate);
  EXPECT_FALSE(f.app->last_tray_click().copy());
  EXPECT_FALSE(f.fake.windows.window("settings"));
  f.fake.clock.advance(300ms);
  f.fake.tray.click(TrayIconEvent::Activate);
  auto settings = f.fake.windows.window("settings");
  ASSERT_TRUE(settings);
  EXPECT_TRUE(settings->visible);
  EXPECT_EQ(settings->height, 660);
  ASSERT_TRUE(f.app->last_tray_click().copy());
  EXPECT_EQ(*f.app->last_tray_click().copy(), f.fake.clock.now());

  // The next Activate is a fresh single click; it must not store a time of its own.
  const SteadyTime stored = *f.app->last_tray_click().copy();
  f.fake.clock.advance(600ms);
  f.fake.tray.click(TrayIconEvent::Activate);
  EXPECT_EQ(*f.app->last_tray_click().copy(), stored);
}

TEST_F(TrayTest, TwoActivatesBeforeTheLoopTurnsOpenTheSettingsWithoutTheMenu) {
  // A busy main loop takes both clicks of a double click before the menu the first one asked
  // for is opened: the double click closes that menu before it shows.
  f.fake.idle.set_double_click_time(500ms);
  f.fake.tray.click(TrayIconEvent::Activate);
  f.fake.clock.advance(100ms);
  f.fake.tray.click(TrayIconEvent::Activate);
  f.fake.main_loop.run_pending();
  expect_settings_without_menu();

  // A single click later opens the menu again.
  f.fake.clock.advance(2s);
  f.fake.tray.click(TrayIconEvent::Activate);
  f.fake.main_loop.run_pending();
  auto menu = f.fake.windows.window("menu");
  ASSERT_TRUE(menu);
  EXPECT_TRUE(menu->visible);
}

TEST_F(TrayTest, ADoubleClickIsTimedByItsArrivalsNotByWhenTheLoopGotToThem) {
  // The first click's menu kept the loop busy: the second Activate, 100 ms after the first,
  // is handled 700 ms later, past the double-click time.
  f.fake.idle.set_double_click_time(500ms);
  const SteadyTime first = f.fake.clock.now();
  f.fake.tray.click(TrayIconEvent::Activate, first);
  f.fake.clock.advance(700ms);
  f.fake.tray.click(TrayIconEvent::Activate, first + 100ms);
  f.fake.main_loop.run_pending();
  expect_settings_without_menu();
}

// Where no panel shows tray icons, the user is told how to reach the program: once, after a panel
// starting beside it had its time, and not when the program ended first.
TEST_F(TrayTest, WithoutAPanelTheUserIsToldOnceHowToReachTheProgram) {
  const struct {
    const char* name;
    bool host;
    bool stopping;
    size_t notices;
  } cases[] = {
      {"no panel", false, false, 1},
      {"a panel", true, false, 0},
      {"no panel, the program ending", false, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::AppFixture g{nullptr, fake::FakeClock::Mode::Manual};
    g.register_state();
    ASSERT_TRUE(build_tray(*g.app));
    g.fake.tray.set_host_present(c.host);
    tell_when_no_tray_host(*g.app);
    ASSERT_TRUE(g.fake.clock.wait_for_sleepers(1));
    // A moment before the wait is over, nothing is said.
    g.fake.clock.advance(kTrayHostWait - 1ms);
    g.fake.main_loop.run_pending();
    EXPECT_TRUE(g.fake.message_boxes.notified().empty());

    if (c.stopping) g.app->begin_stopping();
    g.fake.clock.advance(1ms);
    ASSERT_TRUE(g.fake.main_loop.pump_until([&] { return g.fake.tray.host_queries() > 0; }));
    g.fake.clock.advance(1h);
    g.fake.main_loop.run_pending();
    const auto notices = g.fake.message_boxes.notified();
    ASSERT_EQ(notices.size(), c.notices);
    if (c.notices == 0) continue;
    EXPECT_EQ(notices[0].title, kNoTrayTitle);
    EXPECT_EQ(notices[0].text, kNoTrayMessage);
    EXPECT_TRUE(g.fake.message_boxes.shown().empty()) << "no box waits for an answer";
  }
}

TEST_F(TrayTest, SingleClicksStoreNoTimeAndOpenNoSettings) {
  f.fake.tray.click(TrayIconEvent::LeftClick);
  f.fake.clock.advance(100ms);
  f.fake.tray.click(TrayIconEvent::LeftClick);
  EXPECT_FALSE(f.app->last_tray_click().copy());
  EXPECT_FALSE(f.fake.windows.window("settings"));
}

}  // namespace
}  // namespace velorin
