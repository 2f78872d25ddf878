// The program's pop-ups under the window managers people run, each with Debian's own
// configuration as a new user has it: openbox, i3 (which tiles what it does not know to float)
// and awesome (which places every new window itself and gives normal windows a title bar). The
// result window and the menu come up next to the pointer at their own size, with nothing of the
// window manager's around them; the snip window covers its whole monitor, above every panel. A
// mode hotkey and the menu hotkey are pressed over text selected in another application; the
// answers come from a fake Gemini API on loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "core/settings.h"
#include "pipeline/snip.h"
#include "support/fake_gemini.h"
#include "support/temp_dir.h"

// Last: it brings Xlib's macros.
#include "desktop/in_process_suite.h"

namespace velorin::e2e {
namespace {

constexpr const char* kSelection = "Vilniaus senamiestis yra vienas did\xC5\xBEiausi\xC5\xB3.";
constexpr const char* kAnswer = "The old town of Vilnius is one of the largest in Europe.";

// Debian's i3 configuration without the programs it starts (its configuration wizard, which
// would take the keyboard, the applet, the screen locker).
std::filesystem::path i3_config(const std::filesystem::path& folder) {
  std::ifstream in("/etc/i3/config");
  const std::filesystem::path path = folder / "i3-config";
  std::ofstream out(path);
  for (std::string line; std::getline(in, line);)
    if (!line.starts_with("exec")) out << line << '\n';
  return path;
}

std::vector<std::string> command_of(const std::string& manager,
                                    const std::filesystem::path& folder) {
  if (manager == "i3") return {"/usr/bin/i3", "-c", i3_config(folder).string()};
  if (manager == "awesome") return {"/usr/bin/awesome"};
  if (manager == "mutter") return {"/usr/bin/mutter", "--x11", "--replace", "--sm-disable"};
  return {"/usr/bin/openbox", "--sm-disable"};
}

bool same(const Rect& a, const Rect& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

std::string text(const Rect& r) {
  return std::to_string(r.width) + " x " + std::to_string(r.height) + " at " + std::to_string(r.x) +
         "," + std::to_string(r.y);
}

// Where a window is on the screen: its own rectangle, and that of the top-level window the
// window manager put it in (its frame, with a title bar or a border), both on the root.
struct Placed {
  Rect client;
  Rect frame;
  unsigned long top = 0;  // the top-level window
};

class WindowManagers : public InProcessTest, public ::testing::WithParamInterface<const char*> {
 protected:
  WindowManagers() : wm_(command_of(GetParam(), folder_.path()), false) {}

  void SetUp() override {
    ASSERT_TRUE(std::filesystem::exists(command_of(GetParam(), folder_.path())[0]))
        << GetParam() << " is not installed";
    ASSERT_TRUE(wm_.ready()) << GetParam() << " could not be started";
    ASSERT_NO_FATAL_FAILURE(clear_data_folder());
    start_program({.config = loopback_config(),
                   .settings = onboarded_settings(),
                   .api_key = std::optional<std::string>("AIza-e2e-test-key")});
  }

  void press(const std::string& keys) {
    ASSERT_EQ(std::system(("xdotool key " + keys).c_str()), 0);
  }

  // The pointer over the text selected in the test application, where a user's is when they
  // press a hotkey (a window manager that keeps new windows apart, as awesome does, moves a window
  // that would cover it); returns where it is.
  std::pair<int, int> point_at_source() {
    XWindowAttributes a{};
    XGetWindowAttributes(x_.get(), source_->window(), &a);
    int x = 0, y = 0;
    Window child = None;
    XTranslateCoordinates(x_.get(), source_->window(), x_.root(), std::min(a.width / 4, 100),
                          a.height / 2, &x, &y, &child);
    XWarpPointer(x_.get(), None, x_.root(), 0, 0, 0, 0, x, y);
    XSync(x_.get(), False);
    return {x, y};
  }

  // The window of `label` as it is on the screen, once it is viewable there.
  std::optional<Placed> placed(const std::string& label) {
    auto native = host_->native_handle(label);
    if (!native) return std::nullopt;
    XErrorTrap trap(x_.get());
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(x_.get(), *native, &attributes) || attributes.map_state != IsViewable)
      return std::nullopt;
    Placed out;
    int x = 0, y = 0;
    Window child = None;
    XTranslateCoordinates(x_.get(), *native, x_.root(), 0, 0, &x, &y, &child);
    out.client = {x, y, attributes.width, attributes.height};
    out.top = *native;
    for (;;) {
      Window root = 0, parent = 0;
      Window* children = nullptr;
      unsigned count = 0;
      if (!XQueryTree(x_.get(), out.top, &root, &parent, &children, &count)) return std::nullopt;
      if (children) XFree(children);
      if (parent == root || parent == 0) break;
      out.top = parent;
    }
    XWindowAttributes frame{};
    if (!XGetWindowAttributes(x_.get(), out.top, &frame)) return std::nullopt;
    out.frame = {frame.x, frame.y, frame.width + 2 * frame.border_width,
                 frame.height + 2 * frame.border_width};
    return out;
  }

  // The window's place once it has kept it over ten looks in a row, a tenth of a second apart
  // (a window manager may move a window a little after it maps it).
  std::optional<Placed> settled(const std::string& label) {
    std::optional<Placed> last;
    int looks = 0;
    const bool steady = pump_until(
        [&] {
          const std::optional<Placed> now = placed(label);
          looks = now && last && same(now->client, last->client) && same(now->frame, last->frame)
                      ? looks + 1
                      : 0;
          last = now;
          if (looks >= 10) return true;
          pump_until([] { return false; }, 100ms);
          return false;
        },
        60s);
    return steady ? last : std::nullopt;
  }

  // The top-level window that shows at the point (x, y) of the screen.
  unsigned long topmost_at(int x, int y) {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(x_.get(), x_.root(), &root, &parent, &children, &count)) return 0;
    unsigned long found = 0;
    for (unsigned i = count; i-- > 0 && found == 0;) {
      XWindowAttributes a{};
      if (XGetWindowAttributes(x_.get(), children[i], &a) && a.map_state == IsViewable &&
          a.x <= x && x < a.x + a.width + 2 * a.border_width && a.y <= y &&
          y < a.y + a.height + 2 * a.border_width)
        found = children[i];
    }
    if (children) XFree(children);
    return found;
  }

  // A pop-up with its top-left corner next to the pointer at (x, y), as wide as its page
  // needs, with nothing around it but a border of the window manager's at most.
  void expect_next_to_pointer(const Placed& window, int x, int y, int width) {
    SCOPED_TRACE("the window " + text(window.client) + ", its frame " + text(window.frame));
    constexpr int kBorder = 2;
    EXPECT_NEAR(window.frame.x, x + 16, kBorder);
    EXPECT_NEAR(window.frame.y, y + 16, kBorder);
    EXPECT_EQ(window.client.width, width);
    EXPECT_LE(window.frame.width - window.client.width, 2 * kBorder) << "a frame at its sides";
    EXPECT_LE(window.frame.height - window.client.height, 2 * kBorder) << "a title bar";
  }

  testing::TempDir folder_;
  WindowManagerForTest wm_;
  XConnection x_;
};

TEST_P(WindowManagers, TheResultWindowComesUpNextToThePointerAtItsSize) {
  ASSERT_TRUE(count_run_ends());
  open_source(kSelection);
  if (HasFatalFailure()) return;
  const auto [x, y] = point_at_source();
  gemini_.stream().push(testing::gemini_answer_stream({kAnswer}, 10ms));
  press("ctrl+shift+1");
  ASSERT_TRUE(page_until("window.__ended === 1", 60s)) << "the run never ended";
  std::optional<Placed> window = settled("result");
  ASSERT_TRUE(window) << "the result window never kept its place";
  expect_next_to_pointer(*window, x, y, 470);
  // As tall as its page asked, which a tiling manager's share of the screen is not.
  EXPECT_EQ(page("return innerHeight;"), window->client.height);
  EXPECT_TRUE(page_until("document.hasFocus()")) << "the result window does not have the keyboard";
  EXPECT_TRUE(save_screenshot(std::string("window-managers-") + GetParam() + "-result"));
}

TEST_P(WindowManagers, TheMenuComesUpNextToThePointer) {
  open_source(kSelection);
  if (HasFatalFailure()) return;
  const auto [x, y] = point_at_source();
  press("ctrl+space");
  ASSERT_TRUE(pump_until([&] { return visible("menu"); }, 30s)) << "the menu never showed";
  ASSERT_TRUE(page_until("menu", R"(document.querySelector('.menu-list [data-mode="santrauka"]'))"))
      << "the menu shows no items";
  std::optional<Placed> window = settled("menu");
  ASSERT_TRUE(window) << "the menu never kept its place";
  expect_next_to_pointer(*window, x, y, 430);
  EXPECT_TRUE(page_until("menu", "document.hasFocus()")) << "the menu does not have the keyboard";
  EXPECT_TRUE(save_screenshot(std::string("window-managers-") + GetParam() + "-menu"));
  press("Escape");
  EXPECT_TRUE(pump_until([&] { return !visible("menu"); }, 30s)) << "Escape left the menu";
}

// Under a top bar as tall as GNOME Shell's, besides the manager's own panels (i3bar at the bottom,
// awesome's at the top).
TEST_P(WindowManagers, TheSnipWindowCoversTheWholeMonitorAboveEveryPanel) {
  Panel top_bar(Panel::Edge::Top, 32);
  ASSERT_TRUE(pump_until([&] { return top_bar.shown(); }, 30s)) << "the top bar never showed";
  open_source(kSelection);
  if (HasFatalFailure()) return;
  point_at_source();
  press("ctrl+alt+space");
  ASSERT_TRUE(pump_until([&] { return visible("snip"); }, 30s)) << "the snip window never showed";
  ASSERT_TRUE(page_until("snip", "!!document.querySelector('.snip-dim') && document.hasFocus()"))
      << "the snip window has no page or no keyboard";
  std::optional<Placed> window = settled("snip");
  ASSERT_TRUE(window) << "the snip window never kept its place";
  const Rect monitor{0, 0, DisplayWidth(x_.get(), DefaultScreen(x_.get())),
                     DisplayHeight(x_.get(), DefaultScreen(x_.get()))};
  EXPECT_TRUE(same(window->client, monitor)) << text(window->client);
  EXPECT_TRUE(same(window->frame, monitor))
      << "the window manager framed it: " << text(window->frame);
  for (const auto& [x, y] : {std::pair{1, 1}, std::pair{monitor.width / 2, 1},
                             std::pair{monitor.width - 2, monitor.height - 2},
                             std::pair{monitor.width / 2, monitor.height / 2}})
    EXPECT_EQ(topmost_at(x, y), window->top) << "something else shows at " << x << "," << y;
  EXPECT_TRUE(save_screenshot(std::string("window-managers-") + GetParam() + "-snip"));
  press("Escape");
  EXPECT_TRUE(pump_until([&] { return !visible("snip"); }, 30s)) << "Escape left the snip window";
}

INSTANTIATE_TEST_SUITE_P(Debian, WindowManagers,
                         ::testing::Values("openbox", "i3", "awesome", "mutter"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace velorin::e2e
