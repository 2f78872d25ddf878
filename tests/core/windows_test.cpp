/*
 * Checks where windows are placed, how they are made from their records, and how they are shown,
 * hidden and resized. The first tests call functions with plain values; the later ones run the
 * window code on an AppFixture, whose fakes stand in for desktop, windows and pages and keep what
 * was done to them. Those tests call register_state before they touch a window. A window is made
 * on first use, hidden by ensure_window or visible by show_window, and later calls work on the
 * existing one. Its label names it in the fakes, in their log and in the address of its page.
 */
#include "core/windows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <limits>
#include <regex>
#include <thread>

#include "support/app_fixture.h"
#include "support/temp_dir.h"

namespace velorin {
namespace {

using testing::AppFixture;

// The primary monitor with a panel at the bottom, and a larger one at another scale to its
// left and a little higher, so its origin is negative on both axes.
const Monitor kPrimary{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0};
// The bounds end at x = -2560 + 2560 = 0, where kPrimary begins, and the work area ends at y =
// -200 + 1400 = 1200.
const Monitor kLeft{{-2560, -200, 2560, 1440}, {-2560, -200, 2560, 1400}, 1.5};

struct PlacementCase {
  const char* what;
  Point pointer;
  Size window;
  std::vector<Monitor> monitors;
  Position expected;
};

// A window starts 16 to the right of and below the pointer. If it would pass the right edge it
// goes to the left of the pointer, 1900 - 16 - 430 = 1454; if it would pass the bottom it is moved
// up onto the edge, 1040 - 420 = 620. The left and top edges win in the end: a width of 2000 at x
// = 500 would give -1516 and becomes 0. The monitor's scale does not enter: on kLeft the gap is
// still 16, -100 - 16 - 705 = -821.
TEST(CursorPlacement, KeepsTheWindowInsideThePointersWorkArea) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The pointer is brought into the 32-bit range before 16 is added: the expected y is the minimum
  // + 16, and at the maximum the sum stays there instead of overflowing.
  const int32_t max = std::numeric_limits<int32_t>::max();
  const std::vector<PlacementCase> cases = {
      {"room below and right", {400, 300}, {430, 420}, {kPrimary, kLeft}, {416, 316}},
      {"bottom-right corner: left of the pointer, bottom on the work area",
       {1900, 1030},
       {430, 420},
       {kPrimary, kLeft},
       {1454, 620}},
      {"wider than the work area: left edge on the work area's",
       {500, 100},
       {2000, 300},
       {kPrimary},
       {0, 116}},
      {"taller than the work area: top edge on the work area's",
       {100, 500},
       {400, 1200},
       {kPrimary},
       {116, 0}},
      {"second monitor with a negative origin",
       {-100, -150},
       {705, 390},
       {kPrimary, kLeft},
       {-821, -134}},
      {"pointer on the primary's left edge belongs to the primary",
       {0, 500},
       {470, 260},
       {kPrimary, kLeft},
       {16, 516}},
      {"just left of that edge is the other monitor",
       {-0.5, 500},
       {470, 260},
       {kPrimary, kLeft},
       {-486, 516}},
      {"pointer on the bottom edge of the bounds is on no monitor",
       {1900, 1080},
       {430, 420},
       {kPrimary},
       {1916, 1096}},
      {"no monitors: pointer + 16 without correction", {1900, 1030}, {430, 420}, {}, {1916, 1046}},
      {"a NaN pointer counts as 0", {nan, nan}, {430, 420}, {}, {16, 16}},
      {"a pointer beyond the 32-bit range saturates",
       {1e12, -1e12},
       {430, 420},
       {},
       {max, std::numeric_limits<int32_t>::min() + 16}},
  };
  for (const auto& c : cases) {
    const Position p = cursor_placement(c.pointer, c.window, c.monitors);
    EXPECT_EQ(p.x, c.expected.x) << c.what;
    EXPECT_EQ(p.y, c.expected.y) << c.what;
  }
}

// A monitor holds its left and top edges but not its right and bottom ones, so neighbours share no
// point: 1919.9 is on the first, 1920 on the second, which ends just before 1920 + 2560 = 4480.
// Fractions count too: y = -200.5 is outside where -200 is inside.
TEST(MonitorAt, ThePointPicksTheFirstMonitorHoldingIt) {
  const std::vector<Monitor> monitors = {Monitor{{0, 0, 1920, 1080}, {}, 1.0},
                                         Monitor{{1920, -200, 2560, 1440}, {}, 2.0}};
  const std::pair<Point, int> cases[] = {
      {{0, 0}, 0},         {{1919.9, 1079.9}, 0}, {{1920, 0}, 1},
      {{4479.5, 1239}, 1}, {{4480, 0}, -1},       {{100, 1080}, -1},
      {{2000, -200}, 1},   {{2000, -200.5}, -1},  {{-0.5, 10}, -1},
  };
  for (const auto& [p, index] : cases) {
    auto m = monitor_at(p, monitors);
    if (index < 0) {
      EXPECT_FALSE(m) << p.x << "," << p.y;
    } else {
      ASSERT_TRUE(m) << p.x << "," << p.y;
      EXPECT_EQ(m->bounds.x, monitors[size_t(index)].bounds.x) << p.x << "," << p.y;
    }
  }
}

TEST(WindowTable, EveryLabelNamesItsOwnWindowAndNoOtherTextDoes) {
  for (WindowId id : kAllWindows) EXPECT_EQ(window_by_label(label(id)), id) << label(id);
  for (std::string_view text : {"", "Result", "settings ", "view=menu", "youtube"})
    EXPECT_FALSE(window_by_label(text)) << text;
}

TEST(WindowTable, StoreDialogOwnersAreTheGivenWindowThenTheOthersByRank) {
  using W = WindowId;
  // Installing an update prefers the settings window as the owner, the rating the result window.
  EXPECT_EQ(dialog_owners(W::Settings), (std::vector{W::Settings, W::Menu, W::Result}));
  // The rank is settings, menu, result: the given window moves to the front and the others keep
  // that order.
  EXPECT_EQ(dialog_owners(W::Result), (std::vector{W::Result, W::Settings, W::Menu}));
}

TEST(PlaceAtCursor, MovesTheWindowAndIgnoresFailedQueries) {
  AppFixture f;
  f.register_state(Settings{});
  ASSERT_TRUE(ensure_window(*f.app, WindowId::Menu).ok());
  // The menu window is 430 x 420, so this is the bottom-right case of the placement table: 1900 -
  // 16 - 430 = 1454 and 1040 - 420 = 620.
  f.fake.desktop.set_pointer(Point{1900, 1030});
  place_at_cursor(*f.app, WindowId::Menu);
  EXPECT_EQ(f.fake.windows.window("menu")->position.x, 1454);
  EXPECT_EQ(f.fake.windows.window("menu")->position.y, 620);

  // Without monitors the window is still moved, only without correction: 100 + 16 = 116 and 50 +
  // 16 = 66.
  f.fake.desktop.set_monitors(std::nullopt);
  f.fake.desktop.set_pointer(Point{100, 50});
  place_at_cursor(*f.app, WindowId::Menu);
  EXPECT_EQ(f.fake.windows.window("menu")->position.x, 116);
  EXPECT_EQ(f.fake.windows.window("menu")->position.y, 66);

  // Without a pointer there is nothing to place the window by, so it keeps the position from the
  // step before.
  f.fake.desktop.set_pointer(std::nullopt);
  place_at_cursor(*f.app, WindowId::Menu);
  EXPECT_EQ(f.fake.windows.window("menu")->position.x, 116);
  EXPECT_EQ(f.fake.windows.window("menu")->position.y, 66);
}

TEST(EnsureWindow, CreatesEachWindowHiddenFromItsRecord) {
  struct Expected {
    WindowId id;
    const char* label;
    double width, height;
    bool resizable, on_top, skip_taskbar, centered;
    std::optional<double> min_width, min_height;
  };
  const Expected table[] = {
      {WindowId::Result, "result", 470, 260, true, true, true, false, 320, 150},
      {WindowId::Menu, "menu", 430, 420, false, true, true, false, std::nullopt, std::nullopt},
      {WindowId::Snip, "snip", 800, 600, false, true, true, false, std::nullopt, std::nullopt},
      {WindowId::Settings, "settings", 680, 660, false, false, false, true, std::nullopt,
       std::nullopt},
      {WindowId::Onboarding, "onboarding", 520, 640, false, false, false, true, std::nullopt,
       std::nullopt},
  };
  AppFixture f;
  f.register_state(Settings{});
  for (const auto& e : table) {
    ASSERT_TRUE(ensure_window(*f.app, e.id).ok()) << e.label;
    const auto w = f.fake.windows.window(e.label);
    ASSERT_TRUE(w) << e.label;
    EXPECT_EQ(w->spec.url, std::string("index.html?view=") + e.label);
    EXPECT_EQ(w->spec.title, "Velorin");
    EXPECT_EQ(w->spec.width, e.width) << e.label;
    EXPECT_EQ(w->spec.height, e.height) << e.label;
    EXPECT_FALSE(w->visible) << e.label;
    EXPECT_EQ(w->spec.resizable, e.resizable) << e.label;
    EXPECT_EQ(w->spec.always_on_top, e.on_top) << e.label;
    EXPECT_EQ(w->spec.skip_taskbar, e.skip_taskbar) << e.label;
    EXPECT_EQ(w->spec.centered, e.centered) << e.label;
    EXPECT_EQ(w->spec.min_width, e.min_width) << e.label;
    EXPECT_EQ(w->spec.min_height, e.min_height) << e.label;
  }
}

// The table's sizes are the pages' CSS pixels: where one of them takes 1.5 or 2 logical pixels
// (a font resolution of 144 or 192 dpi), the window is made that much larger, its minimum too.
TEST(EnsureWindow, MakesEachWindowLargeEnoughForItsPageAtThePageZoom) {
  // Size and minimum are both multiplied: for the result window 470 * 1.5 = 705 and 320 * 1.5 =
  // 480. A zoom below 1 is applied as well and makes the window smaller, 470 * 0.5 = 235.
  const struct {
    double zoom;
    WindowId id;
    const char* label;
    double width, height;
    std::optional<double> min_width, min_height;
  } cases[] = {
      {1.5, WindowId::Result, "result", 705, 390, 480, 225},
      {2.0, WindowId::Menu, "menu", 860, 840, std::nullopt, std::nullopt},
      {1.25, WindowId::Snip, "snip", 1000, 750, std::nullopt, std::nullopt},
      {0.5, WindowId::Result, "result", 235, 130, 160, 75},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.label) + " " + std::to_string(c.zoom));
    // A new fixture for each case: the result window comes twice, and ensure_window would leave
    // the existing one at its first zoom.
    AppFixture f;
    f.register_state(Settings{});
    f.fake.windows.set_page_zoom(c.zoom);
    ASSERT_TRUE(ensure_window(*f.app, c.id).ok());
    const auto w = f.fake.windows.window(c.label);
    ASSERT_TRUE(w);
    EXPECT_DOUBLE_EQ(w->spec.width, c.width);
    EXPECT_DOUBLE_EQ(w->spec.height, c.height);
    EXPECT_EQ(w->spec.min_width, c.min_width);
    EXPECT_EQ(w->spec.min_height, c.min_height);
  }
  // Shown for the first time, the settings window too; an unreadable zoom counts as 1.
  AppFixture f;
  f.register_state(Settings{});
  f.fake.windows.set_page_zoom(2.0);
  ASSERT_TRUE(show_window(*f.app, WindowId::Settings).ok());
  EXPECT_EQ(f.fake.windows.window("settings")->spec.width, 1360);
  EXPECT_EQ(f.fake.windows.window("settings")->spec.height, 1320);
  f.fake.windows.set_page_zoom(std::nullopt);
  // Needs a window that does not exist yet; the settings window was already made at zoom 2.
  ASSERT_TRUE(show_window(*f.app, WindowId::Onboarding).ok());
  EXPECT_EQ(f.fake.windows.window("onboarding")->spec.width, 520);
}

// The desktop's text size changed while the program runs: every window that exists keeps the
// CSS size of its page at the new zoom, shown or hidden, with the size the user or the page's
// fitting gave it and the minimum of its record; one made later is made at the new zoom. The
// snip window keeps the size of its monitor.
TEST(FollowPageZoom, EveryWindowKeepsItsPagesCssSizeAtTheNewZoom) {
  const struct {
    const char* what;
    double from, to;
  } cases[] = {
      {"96 to 144 dpi", 1.0, 1.5},
      {"96 to 192 dpi", 1.0, 2.0},
      {"144 back to 96 dpi: the smaller minimum lets the window shrink", 1.5, 1.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AppFixture f;
    f.register_state(Settings{});
    follow_page_zoom(*f.app);
    f.fake.windows.set_page_zoom(c.from);
    ASSERT_TRUE(ensure_window(*f.app, WindowId::Result).ok());
    ASSERT_TRUE(ensure_window(*f.app, WindowId::Menu).ok());
    ASSERT_TRUE(show_window(*f.app, WindowId::Settings).ok());
    ASSERT_TRUE(ensure_window(*f.app, WindowId::Snip).ok());
    ASSERT_TRUE(f.fake.windows.set_inner_size("snip", 1920, 1080).ok());
    // Narrowed by hand to near its minimum, and fitted to a short answer: narrower than the
    // minimum at the larger zoom, which must not be taken for its size.
    ASSERT_TRUE(f.fake.windows.set_inner_size("result", 330 * c.from, 160 * c.from).ok());

    // The old size has to be known before the minimum grows. From 1.0 to 2.0 the width goes from
    // 330 to 660 and the minimum from 320 to 640; a width read after the new minimum had pushed it
    // to 640 would be doubled to 1280. From 1.5 to 1.0 the width goes from 495 to 330, below the
    // old minimum of 480, so the minimum has to come down to 320 first.
    f.fake.windows.change_page_zoom(c.to);
    const auto result = f.fake.windows.window("result");
    EXPECT_DOUBLE_EQ(result->width, 330 * c.to);
    EXPECT_DOUBLE_EQ(result->height, 160 * c.to);
    EXPECT_EQ(result->spec.min_width, 320 * c.to);
    EXPECT_EQ(result->spec.min_height, 150 * c.to);
    EXPECT_FALSE(result->visible);
    const auto menu = f.fake.windows.window("menu");
    EXPECT_DOUBLE_EQ(menu->width, 430 * c.to);
    EXPECT_DOUBLE_EQ(menu->height, 420 * c.to);
    const auto settings = f.fake.windows.window("settings");
    EXPECT_DOUBLE_EQ(settings->width, 680 * c.to);
    EXPECT_DOUBLE_EQ(settings->height, 660 * c.to);
    EXPECT_TRUE(settings->visible);
    EXPECT_DOUBLE_EQ(f.fake.windows.window("snip")->width, 1920);
    EXPECT_DOUBLE_EQ(f.fake.windows.window("snip")->height, 1080);
    ASSERT_TRUE(show_window(*f.app, WindowId::Onboarding).ok());
    EXPECT_DOUBLE_EQ(f.fake.windows.window("onboarding")->width, 520 * c.to);
  }
}

// The settings view's tabs are the page's list, so a tab added or renamed there is passed on.
TEST(SettingsTabs, AreTheTabsOfTheSettingsPage) {
  const std::string tabs = testing::read_file(std::filesystem::path(VELORIN_SOURCE_DIR) /
                                              "web/src/views/settings-tabs.js");
  const size_t start = tabs.find("export const TABS = [");
  ASSERT_NE(start, std::string::npos) << "the page's tab table is gone from settings-tabs.js";
  // The search begins at the table, so a closing bracket earlier in the file is not taken for its
  // end.
  const size_t end = tabs.find("];", start);
  ASSERT_NE(end, std::string::npos);
  const std::string list = tabs.substr(start, end - start);
  std::vector<std::string> page_tabs;
  // The re delimiter is needed because the pattern contains )" which would end a plain raw string.
  // An entry is found only if id is the first key after its brace.
  const std::regex entry(R"re(\{\s*id:\s*"([^"]*)")re");
  // The iterators refer to list and entry, so both have to be named objects that outlive the loop.
  for (auto it = std::sregex_iterator(list.begin(), list.end(), entry);
       it != std::sregex_iterator(); ++it)
    page_tabs.push_back((*it)[1]);
  EXPECT_EQ(page_tabs, std::vector<std::string>(kSettingsTabs.begin(), kSettingsTabs.end()));
  for (const std::string& tab : page_tabs) EXPECT_TRUE(is_settings_tab(tab)) << tab;
  for (const char* other : {"", "Key", "help", "about "}) EXPECT_FALSE(is_settings_tab(other));
}

TEST(EnsureWindow, LeavesAnExistingWindowAsItIs) {
  AppFixture f;
  f.register_state(Settings{});
  ASSERT_TRUE(ensure_window(*f.app, WindowId::Result).ok());
  ASSERT_TRUE(f.fake.windows.show("result").ok());
  // 600 x 400 differs from the record's 470 x 260, so a window made anew or reset to its record
  // would be noticed.
  ASSERT_TRUE(f.fake.windows.set_inner_size("result", 600, 400).ok());
  ASSERT_TRUE(ensure_window(*f.app, WindowId::Result).ok());
  const auto w = f.fake.windows.window("result");
  EXPECT_TRUE(w->visible);
  EXPECT_EQ(w->width, 600);
  EXPECT_EQ(w->height, 400);
}

TEST(EnsureWindow, ReturnsTheCreationError) {
  AppFixture f;
  f.register_state(Settings{});
  f.fake.windows.fail_create("snip");
  EXPECT_FALSE(ensure_window(*f.app, WindowId::Snip).ok());
  // Once creation works again the same window can be made: a failed try must leave nothing behind
  // that counts as the window.
  f.fake.windows.fail_create("snip", false);
  EXPECT_TRUE(ensure_window(*f.app, WindowId::Snip).ok());
}

class ShowWindowTest : public ::testing::Test {
 protected:
  ShowWindowTest() { f.register_state(Settings{}); }
  size_t creates(const std::string& label) {
    size_t n = 0;
    // The comparison adds 0 or 1, and the whole line has to match, so entries for other windows or
    // other calls are not counted.
    for (const auto& line : f.fake.log.lines()) n += line == "windows.create " + label;
    return n;
  }
  // Windows brought to the front, as the foreground port saw them.
  std::vector<NativeWindow> forced() { return f.fake.foreground.activations(); }
  AppFixture f;
};

TEST_F(ShowWindowTest, CreatesAVisibleCentredWindowOnItsTabAndForcesItForward) {
  ASSERT_TRUE(show_window(*f.app, WindowId::Settings, "key").ok());
  const auto w = f.fake.windows.window("settings");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->spec.url, "index.html?view=settings&tab=key");
  EXPECT_TRUE(w->visible);
  EXPECT_TRUE(w->spec.centered);
  EXPECT_FALSE(w->spec.skip_taskbar);
  EXPECT_FALSE(w->spec.always_on_top);
  EXPECT_EQ(w->spec.width, 680);
  EXPECT_EQ(w->spec.height, 660);
  EXPECT_EQ(forced(), std::vector<NativeWindow>{w->native});
  // A new window gets its tab through the address; the event is for a window that already exists,
  // so none may be sent here.
  EXPECT_TRUE(f.fake.pages.events_of("settings").empty());
}

TEST_F(ShowWindowTest, AnExistingWindowIsOnlyBroughtForwardAfterTheTabEvent) {
  ASSERT_TRUE(show_window(*f.app, WindowId::Settings).ok());
  ASSERT_TRUE(f.fake.windows.set_outer_position("settings", {40, 50}).ok());
  ASSERT_TRUE(f.fake.windows.set_inner_size("settings", 700, 500).ok());  // resized by hand
  ASSERT_TRUE(f.fake.windows.hide("settings").ok());

  ASSERT_TRUE(show_window(*f.app, WindowId::Settings, "modes").ok());
  const auto w = f.fake.windows.window("settings");
  EXPECT_EQ(creates("settings"), 1u);
  EXPECT_TRUE(w->visible);
  EXPECT_TRUE(w->focused);
  EXPECT_EQ(w->width, 700);
  EXPECT_EQ(w->height, 500);
  EXPECT_EQ(w->position.x, 40);
  EXPECT_EQ(w->position.y, 50);
  ASSERT_EQ(w->events.size(), 1u);
  EXPECT_EQ(w->events[0].first, "settings:tab");
  EXPECT_EQ(w->events[0].second, json("modes"));
  // One from each show_window call: a new window and an existing one are both brought to the
  // front.
  EXPECT_EQ(forced().size(), 2u);
  // The event reaches the page before the window comes forward.
  const auto lines = f.fake.log.lines();
  auto emit = std::find(lines.begin(), lines.end(), "windows.emit settings settings:tab");
  // Starts at the emit entry, so a show entry from before it cannot satisfy the check. If emit is
  // missing, both searches give end().
  auto show = std::find(emit, lines.end(), "windows.show settings");
  EXPECT_NE(emit, lines.end());
  EXPECT_NE(show, lines.end());
}

// The window lives on through the loop: "Key" meets no window and tests the address, while the
// other texts meet the existing one and test that no event goes out.
TEST_F(ShowWindowTest, ATabThatIsNoSettingsTabIsIgnored) {
  for (const char* tab : {"Key", "", "help", "key&view=result", "general "}) {
    ASSERT_TRUE(show_window(*f.app, WindowId::Settings, tab).ok()) << tab;
    EXPECT_EQ(f.fake.windows.window("settings")->spec.url, "index.html?view=settings") << tab;
    EXPECT_TRUE(f.fake.pages.events_of("settings").empty()) << tab;
  }
}

TEST(HideWindow, HidesAnExistingWindowAndIgnoresAMissingOne) {
  AppFixture f;
  f.register_state(Settings{});
  ASSERT_TRUE(show_window(*f.app, WindowId::Result).ok());
  hide_window(*f.app, WindowId::Result);
  EXPECT_FALSE(f.fake.windows.window("result")->visible);
  // The menu window was never made, and hiding must not create it.
  hide_window(*f.app, WindowId::Menu);
  EXPECT_FALSE(f.fake.windows.window("menu"));
}

TEST(WindowEvents, ClosingAPopUpHidesItAndClosingSettingsDestroysIt) {
  AppFixture f;
  f.register_state(Settings{});
  // Connects the fake's page events to on_window_event, which takes a WindowId instead of a label;
  // value() would throw for a label outside the window table.
  f.fake.pages.set_event_handler([&](const std::string& label, WindowEvent& e) {
    on_window_event(*f.app, window_by_label(label).value(), e);
  });
  for (WindowId id : {WindowId::Result, WindowId::Menu, WindowId::Snip}) {
    // Qualified, because the new string label is already in scope in its own initializer and hides
    // the function.
    const std::string label(velorin::label(id));
    ASSERT_TRUE(show_window(*f.app, id).ok());
    f.fake.windows.request_close(label);
    ASSERT_TRUE(f.fake.windows.window(label)) << label;
    EXPECT_FALSE(f.fake.windows.window(label)->visible) << label;
  }
  for (WindowId id : {WindowId::Settings, WindowId::Onboarding}) {
    const std::string label(velorin::label(id));
    ASSERT_TRUE(show_window(*f.app, id).ok());
    f.fake.windows.request_close(label);
    EXPECT_FALSE(f.fake.windows.window(label)) << label;
  }
}

TEST(WindowEvents, ALostPageTakesTheMenuAndTheSnipWindowOffTheScreenAndIsCountedForTheResult) {
  struct Case {
    WindowId id;
    bool stays_shown;
    uint64_t result_losses;
  };
  const Case cases[] = {
      {WindowId::Result, true, 1},
      {WindowId::Menu, false, 0},
      {WindowId::Snip, false, 0},
      {WindowId::Settings, true, 0},
  };
  for (const Case& c : cases) {
    const std::string label(velorin::label(c.id));
    // A new fixture for each case, so that one case's page loss is not counted in the next.
    AppFixture f;
    f.register_state(Settings{});
    ASSERT_TRUE(show_window(*f.app, c.id).ok());
    WindowEvent event{WindowEventKind::PageLost};
    on_window_event(*f.app, c.id, event);
    ASSERT_TRUE(f.fake.windows.window(label)) << label;
    EXPECT_EQ(f.fake.windows.window(label)->visible, c.stays_shown) << label;
    EXPECT_EQ(f.app->state().result_page_losses.load(), c.result_losses) << label;
  }
}

TEST(WindowThreads, CallsFromAWorkerAreCarriedOutOnTheMainThread) {
  AppFixture f;
  f.register_state(Settings{});
  std::atomic<bool> done{false};
  Status<> shown = fail("not run");
  std::thread worker([&] {
    shown = show_window(*f.app, WindowId::Settings, "about");
    EXPECT_TRUE(ensure_window(*f.app, WindowId::Menu).ok());
    place_at_cursor(*f.app, WindowId::Menu);
    hide_window(*f.app, WindowId::Settings);
    done = true;
    // Posted after done is set; the other way round the pump could check done too early and go on
    // waiting.
    f.fake.main_loop.post([] {});  // wakes the pump
  });
  // The main thread has to pump before it joins: the worker's calls are carried out here and the
  // worker waits for their results, so joining first would leave both threads waiting for each
  // other.
  EXPECT_TRUE(f.fake.main_loop.pump_until([&] { return done.load(); }));
  worker.join();
  // shown is a plain variable written by the worker, so it may be read here only after join.
  EXPECT_TRUE(shown.ok());
  EXPECT_TRUE(f.violations().empty());
  EXPECT_EQ(f.fake.windows.window("settings")->spec.url, "index.html?view=settings&tab=about");
  EXPECT_FALSE(f.fake.windows.window("settings")->visible);
  EXPECT_EQ(f.fake.windows.window("menu")->position.x, 416);
}

}  // namespace
}  // namespace velorin
