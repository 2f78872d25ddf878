// The program's snip window under the compositing window managers people run (xfwm4, marco and
// metacity with their compositors): the screen shows through it, dimmed the same from its first
// frame to its last, over a whole drag and over opening after opening, with no trail of an
// earlier rectangle.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "base/image_codec.h"
#include "core/app.h"
#include "pipeline/snip.h"
#include "support/base64_decode.h"
#include "support/x11_fixture.h"

// Last: it brings Xlib's macros.
#include "desktop/in_process_suite.h"

namespace velorin::e2e {
namespace {

// A window manager with its own compositor, started for a test and stopped with it.
struct CompositingManager {
  const char* name;
  std::vector<std::string> argv;
};

void PrintTo(const CompositingManager& manager, std::ostream* out) {
  *out << manager.name;
}

const CompositingManager kManagers[] = {
    {"xfwm4", {"/usr/bin/xfwm4", "--compositor=on", "--sm-client-disable"}},
    {"marco", {"/usr/bin/marco", "--composite"}},
    {"metacity", {"/usr/bin/metacity", "--compositor=xrender"}},
};

constexpr Rect kSolidArea{200, 200, 1400, 750};
constexpr unsigned long kRed = 0xff0000;

// The red channel of the screen at (x, y), as the compositor last drew it.
int red_at(XConnection& x, int px, int py) {
  XImage* image = XGetImage(x.get(), x.root(), px, py, 1, 1, AllPlanes, ZPixmap);
  if (!image) return -1;
  const unsigned long pixel = XGetPixel(image, 0, 0);
  XDestroyImage(image);
  return static_cast<int>((pixel >> 16) & 0xff);
}

class SnipOnACompositingDesktop : public InProcessTest,
                                  public ::testing::WithParamInterface<CompositingManager> {
 protected:
  void SetUp() override {
    manager_.emplace(GetParam().argv, true);
    ASSERT_TRUE(manager_->ready()) << GetParam().name << " did not start with its compositor";
    ASSERT_NO_FATAL_FAILURE(clear_data_folder());
    // At 96 dpi, so that a CSS pixel of the snip page is a pixel of the screen, whatever
    // resolution a settings daemon of an earlier test left with GTK.
    g_object_set(gtk_settings_get_default(), "gtk-xft-dpi", 96 * 1024, nullptr);
    start_program({.config = loopback_config(),
                   .settings = onboarded_settings(),
                   .api_key = "AIza-compositor-key"});
  }
  void TearDown() override {
    InProcessTest::TearDown();
    manager_.reset();
    gtk_settings_reset_property(gtk_settings_get_default(), "gtk-xft-dpi");
  }

  // A red window under the snip window, drawn by the server; where it shows.
  Position show_red(testing::TestDisplay& x) {
    XSetWindowAttributes attrs{};
    attrs.background_pixel = kRed;
    red_ = XCreateWindow(x.get(), x.root(), kSolidArea.x, kSolidArea.y,
                         static_cast<unsigned>(kSolidArea.width),
                         static_cast<unsigned>(kSolidArea.height), 0, CopyFromParent, InputOutput,
                         CopyFromParent, CWBackPixel, &attrs);
    testing::ask_to_stay_at(x.get(), red_, kSolidArea);
    x.map_and_wait(red_);
    int left = 0, top = 0;
    pump_until([&] {
      Window child = None;
      XTranslateCoordinates(x.get(), red_, x.root(), 0, 0, &left, &top, &child);
      XWindowAttributes a{};
      return XGetWindowAttributes(x.get(), red_, &a) && a.map_state == IsViewable &&
             red_at(screen_, left + 10, top + 10) == 0xff;
    });
    return Position{left, top};
  }

  // The snip window shown and focused, its dim drawn.
  void open_snip() {
    begin_snip_off_the_loop(*app_);
    ASSERT_TRUE(pump_until([&] { return visible("snip"); }, 30s)) << "the snip window never showed";
    ASSERT_TRUE(page_until("snip", R"(document.querySelector(".snip-dim") && document.hasFocus())"))
        << "the snip window has no focus";
  }

  // The red channel at `point` once it has stayed the same over ten looks in a row, a
  // twentieth of a second apart, after `drawn` held.
  std::optional<int> settled_red(Position point, const std::function<bool(int)>& drawn) {
    int last = -1, same = 0;
    bool seen = false;
    const bool ok = pump_until(
        [&] {
          const int now = red_at(screen_, point.x, point.y);
          seen = seen || drawn(now);
          same = seen && now == last ? same + 1 : 0;
          last = now;
          if (same >= 10) return true;
          pump_until([] { return false; }, 50ms);
          return false;
        },
        30s);
    return ok ? std::optional<int>(last) : std::nullopt;
  }

  std::optional<WindowManagerForTest> manager_;
  XConnection screen_;
  Window red_ = None;
};

TEST_P(SnipOnACompositingDesktop, TheScreenShowsThroughTheSnipWindowAtEveryOpening) {
  testing::TestDisplay x;
  const Position at = show_red(x);
  const Position probe{at.x + 60, at.y + 200};
  std::vector<int> seen;
  for (int opening = 0; opening < 5; ++opening) {
    ASSERT_NO_FATAL_FAILURE(open_snip());
    auto red = settled_red(probe, [](int v) { return v >= 0 && v < 250; });
    ASSERT_TRUE(red) << "the dim never settled at opening " << opening + 1;
    seen.push_back(*red);
    ASSERT_TRUE(testing::xdotool("key Escape"));
    ASSERT_TRUE(pump_until([&] { return !visible("snip"); }, 30s));
  }
  std::string all;
  for (int v : seen) all += std::to_string(v) + " ";
  for (int v : seen) EXPECT_NEAR(v, seen[0], 2) << "red at each opening: " << all;
  EXPECT_NEAR(seen[0], 188, 3) << all;
}

TEST_P(SnipOnACompositingDesktop, ADragDimsOnlyAroundItsRectangleAndLeavesNoTrail) {
  testing::TestDisplay x;
  const Position at = show_red(x);
  const Position probe{at.x + 60, at.y + 200};  // never inside the rectangle
  ASSERT_NO_FATAL_FAILURE(open_snip());
  const auto idle = settled_red(probe, [](int v) { return v >= 0 && v < 250; });
  ASSERT_TRUE(idle) << "the dim never settled";

  const Position press{at.x + 200, at.y + 150};
  const auto point = [](Position p, int dx, int dy) {
    return std::to_string(p.x + dx) + " " + std::to_string(p.y + dy);
  };
  ASSERT_TRUE(testing::xdotool("mousemove " + point(press, 0, 0) + " mousedown 1"));
  // The rectangle grows, then shrinks: what the larger ones covered is dimmed again.
  constexpr std::array<std::array<int, 2>, 4> kCorners = {
      {{500, 400}, {250, 200}, {120, 90}, {300, 120}}};
  const Position trail{press.x + 450, press.y + 350};  // inside the first only
  std::optional<int> dragging;
  for (size_t step = 0; step < kCorners.size(); ++step) {
    const auto [w, h] = kCorners[step];
    SCOPED_TRACE("drag step " + std::to_string(step + 1) + ": " + std::to_string(w) + " x " +
                 std::to_string(h));
    ASSERT_TRUE(testing::xdotool("mousemove " + point(press, w, h)));
    ASSERT_TRUE(page_until("snip", "document.querySelector('.snip-box').style.width === '" +
                                       std::to_string(w) + "px'"))
        << "the page never followed the pointer";
    const auto inside =
        settled_red({press.x + w / 2, press.y + h / 2}, [](int v) { return v >= 250; });
    ASSERT_TRUE(inside) << "the rectangle never showed the screen undimmed";
    const auto outside = settled_red(probe, [](int v) { return v >= 0 && v < 250; });
    ASSERT_TRUE(outside) << "the dim around the rectangle never settled";
    if (!dragging) dragging = *outside;
    EXPECT_NEAR(*outside, *dragging, 2) << "the dim around the rectangle changed";
    EXPECT_LT(*dragging, *idle) << "the dim around the rectangle is no deeper than before it";
    if (step == 0) continue;
    const auto left_behind = settled_red(trail, [](int v) { return v >= 0 && v < 250; });
    ASSERT_TRUE(left_behind) << "an earlier rectangle stays drawn";
    EXPECT_NEAR(*left_behind, *dragging, 2) << "an earlier rectangle stays drawn";
  }
  // Back to the press: too small a rectangle, which cancels the pick.
  ASSERT_TRUE(testing::xdotool("mousemove " + point(press, 0, 0) + " mouseup 1"));
  EXPECT_TRUE(pump_until([&] { return !visible("snip"); }, 30s));
}

INSTANTIATE_TEST_SUITE_P(Manager, SnipOnACompositingDesktop, ::testing::ValuesIn(kManagers),
                         [](const auto& info) { return std::string(info.param.name); });

// A window of one colour where the window manager keeps it, shown and managed; one that takes no
// focus when `focusable` is false (a viewer's overlay, a note pinned by its program).
Window solid_window(testing::TestDisplay& x, Rect area, unsigned long colour, bool focusable) {
  XSetWindowAttributes attrs{};
  attrs.background_pixel = colour;
  Window w = XCreateWindow(x.get(), x.root(), area.x, area.y, static_cast<unsigned>(area.width),
                           static_cast<unsigned>(area.height), 0, CopyFromParent, InputOutput,
                           CopyFromParent, CWBackPixel, &attrs);
  testing::ask_to_stay_at(x.get(), w, area);
  XWMHints hints{};
  hints.flags = InputHint;
  hints.input = focusable ? True : False;
  XSetWMHints(x.get(), w, &hints);
  x.map_and_wait(w);
  return w;
}

// Where the window shows its top-left pixel, once it is viewable.
std::optional<Position> shown_at(testing::TestDisplay& x, Window w) {
  XWindowAttributes a{};
  if (!XGetWindowAttributes(x.get(), w, &a) || a.map_state != IsViewable) return std::nullopt;
  int left = 0, top = 0;
  Window child = None;
  XTranslateCoordinates(x.get(), w, x.root(), 0, 0, &left, &top, &child);
  return Position{left, top};
}

// An application in front with the focus and, on top of it, a window that takes none: an area
// dragged over the top one is the top one's, also where the window manager hands the focus back
// as the snip window goes.
TEST_P(SnipOnACompositingDesktop, TheAreaIsWhatWasOnTopWhereTheDragWent) {
  constexpr unsigned long kGreen = 0x20a040;
  ASSERT_NO_FATAL_FAILURE(open_source("a line of the focused application"));
  testing::TestDisplay x;
  std::optional<Position> app_at;
  ASSERT_TRUE(pump_until([&] { return (app_at = shown_at(x, source_->window())).has_value(); }))
      << "the application never showed";
  XWindowAttributes app{};
  ASSERT_TRUE(XGetWindowAttributes(x.get(), source_->window(), &app));
  const Rect over{app_at->x - 60, app_at->y - 60, app.width + 120, app.height + 120};
  const Window on_top = solid_window(x, over, kGreen, false);
  std::optional<Position> top_at;
  ASSERT_TRUE(pump_until([&] {
    top_at = shown_at(x, on_top);
    return top_at && red_at(screen_, app_at->x + app.width / 2, app_at->y + app.height / 2) == 0x20;
  })) << "the window on top never showed over the application";
  ASSERT_EQ(app_->platform().foreground.current(), source_->window())
      << "the application lost the focus to the window on top";

  // Over the application, under the window on top.
  const Rect drag{app_at->x + 10, app_at->y + 10, app.width - 20, app.height - 20};
  std::optional<std::string> image;
  ASSERT_NO_FATAL_FAILURE(snip_by_hand(drag, image));
  auto decoded = decode_png(testing::decode_base64(*image));
  ASSERT_TRUE(decoded);
  ASSERT_EQ(decoded->width, static_cast<size_t>(drag.width));
  size_t other = 0;
  std::string first;
  for (size_t i = 0; i + 3 < decoded->pixels.size(); i += 4) {
    const uint8_t* px = decoded->pixels.data() + i;
    if (px[0] == 0x20 && px[1] == 0xa0 && px[2] == 0x40) continue;
    if (other++ == 0)
      first = "pixel " + std::to_string(i / 4 % decoded->width) + "," +
              std::to_string(i / 4 / decoded->width) + " is " + std::to_string(px[0]) + " " +
              std::to_string(px[1]) + " " + std::to_string(px[2]);
  }
  EXPECT_EQ(other, 0u) << "of " << decoded->width * decoded->height << " pixels, " << first
                       << ": the image shows what was under the window on top";
  XDestroyWindow(x.get(), on_top);
  XSync(x.get(), False);
}

}  // namespace
}  // namespace velorin::e2e
