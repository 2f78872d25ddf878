// The result window on the real desktop (openbox on Xvfb, or the bare X server where a test says
// so; no compositor unless a test starts one): how its card sits in the window. A long answer in a
// window held to its height limit scrolls inside the card with the header and the footer in view;
// without a compositor the card fills the window edge to edge, square, and it takes its rounded,
// shadowed look back while a compositor runs. Where the window manager puts the window as its
// content grows: an answer that grows near the bottom of the work area moves the window up, and
// never past the work area; the settings window fits centred inside it. The answers come from a
// fake Gemini API on loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/startup.h"
#include "base/config.h"
#include "base/executor.h"
#include "commands/dispatcher.h"
#include "core/app.h"
#include "core/appconfig/assets.h"
#include "core/credentials.h"
#include "core/settings.h"
#include "core/windows.h"
#include "net/curl_client.h"
#include "pipeline/run_start.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/webview_host.h"
#include "support/fake_gemini.h"
#include "support/gtk_test_support.h"

// Last: it brings Xlib's macros.
#include "desktop/in_process_suite.h"

namespace velorin::e2e {
namespace {

ScriptedResponse answer_stream(const std::string& answer) {
  std::vector<std::string> events;
  for (size_t at = 0; at < answer.size(); at += 40) {
    events.push_back(testing::gemini_answer_event(answer.substr(at, 40)));
  }
  return ScriptedResponse::event_stream(events, std::chrono::milliseconds(10));
}

std::string long_answer(int lines) {
  std::string out;
  for (int i = 1; i <= lines; ++i)
    out += "Line " + std::to_string(i) + " of a long answer that needs the room.\n";
  return out;
}

// One line of the answer per event, `gap` apart, so that the card grows in many steps.
ScriptedResponse line_stream(int lines, std::chrono::milliseconds gap) {
  std::vector<std::string> events;
  for (int i = 1; i <= lines; ++i) {
    events.push_back(
        testing::gemini_answer_event("Line " + std::to_string(i) + " of an answer that grows.\n"));
  }
  return ScriptedResponse::event_stream(events, gap);
}

// The work area the window manager announces on the root (_NET_WORKAREA, first desktop).
std::optional<Rect> announced_work_area() {
  XConnection x;
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  XGetWindowProperty(x.get(), x.root(), XInternAtom(x.get(), "_NET_WORKAREA", False), 0, 4, False,
                     XA_CARDINAL, &type, &format, &items, &after, &data);
  std::optional<Rect> area;
  if (data && items == 4 && format == 32) {
    const long* v = reinterpret_cast<long*>(data);
    area = Rect{static_cast<int32_t>(v[0]), static_cast<int32_t>(v[1]), static_cast<int32_t>(v[2]),
                static_cast<int32_t>(v[3])};
  }
  if (data) XFree(data);
  return area;
}

bool inside(const Rect& frame, const Rect& area) {
  return frame.x >= area.x && frame.y >= area.y &&
         int64_t{frame.x} + frame.width <= int64_t{area.x} + area.width &&
         int64_t{frame.y} + frame.height <= int64_t{area.y} + area.height;
}

std::string describe(const Rect& r) {
  return std::to_string(r.width) + "x" + std::to_string(r.height) + "+" + std::to_string(r.x) +
         "+" + std::to_string(r.y);
}

// Every frame a window had on the screen, in the order the X server told it: the window
// manager's frame around the window (its top-level ancestor, border included) from each configure
// notify of that frame while it is mapped, so that a place the window held only for a moment is
// seen too. The frame is looked up again whenever the window is reparented or mapped. A look-up
// reads the frame as it is at that moment: the notifies still queued from before it are older,
// and are passed over.
class FrameWatch {
 public:
  explicit FrameWatch(unsigned long window) : window_(window) {
    XSelectInput(x_.get(), window_, StructureNotifyMask);
    track_frame();
  }

  // Takes the notifies that came so far.
  void look() {
    XSync(x_.get(), False);
    while (XPending(x_.get()) > 0) {
      XEvent event;
      XNextEvent(x_.get(), &event);
      const bool on_frame = frame_ != 0 && event.xany.window == frame_;
      if (event.type == ConfigureNotify && on_frame && event.xany.serial >= looked_up_at_) {
        const XConfigureEvent& c = event.xconfigure;
        geometry_ = {c.x, c.y, c.width + 2 * c.border_width, c.height + 2 * c.border_width};
        if (mapped_) add(geometry_);
      } else if (event.type == MapNotify && on_frame) {
        mapped_ = true;
        add(geometry_);
      } else if (event.type == UnmapNotify && on_frame) {
        mapped_ = false;
      } else if (event.xany.window == window_ &&
                 (event.type == ReparentNotify || event.type == MapNotify)) {
        track_frame();
      }
    }
  }

  const std::vector<Rect>& frames() const { return frames_; }

 private:
  // Follows the window's current top-level ancestor and, when it is a new one, takes its place.
  void track_frame() {
    XErrorTrap trap(x_.get());  // the frame may go while it is looked at
    Window top = window_;
    for (;;) {
      Window root = 0, parent = 0;
      Window* children = nullptr;
      unsigned count = 0;
      if (!XQueryTree(x_.get(), top, &root, &parent, &children, &count)) return;
      if (children) XFree(children);
      if (parent == root || parent == 0) break;
      top = parent;
    }
    if (top == frame_) return;
    if (frame_ != 0 && frame_ != window_) XSelectInput(x_.get(), frame_, NoEventMask);
    frame_ = top;
    if (frame_ != window_) XSelectInput(x_.get(), frame_, StructureNotifyMask);
    looked_up_at_ = NextRequest(x_.get());
    XWindowAttributes a{};
    if (!XGetWindowAttributes(x_.get(), frame_, &a) || trap.error() != 0) return;
    geometry_ = {a.x, a.y, a.width + 2 * a.border_width, a.height + 2 * a.border_width};
    mapped_ = a.map_state == IsViewable;
    if (mapped_) add(geometry_);
  }

  void add(const Rect& frame) {
    if (frames_.empty() || describe(frames_.back()) != describe(frame)) frames_.push_back(frame);
  }

  XConnection x_;
  unsigned long window_;
  Window frame_ = 0;
  unsigned long looked_up_at_ = 0;  // the request serial of the last look-up
  Rect geometry_;
  bool mapped_ = false;
  std::vector<Rect> frames_;
};

class ResultWindowTest : public InProcessTest {
 protected:
  // Whether the test runs under a window manager; one is started when none runs.
  virtual bool under_window_manager() const { return true; }

  void SetUp() override {
    if (under_window_manager()) {
      wm_.emplace();
      ASSERT_TRUE(wm_->ready()) << "no window manager";
    } else if (XConnection().window_manager_runs()) {
      GTEST_SKIP() << "a window manager runs on this display";
    }
    testing::InProcessOptions options{
        .config = loopback_config(), .settings = onboarded_settings(), .api_key = "AIza-win-key"};
    options.hooks.watch_command = [this](CommandCall& call) {
      if (call.label == "settings" && call.name == "fit_height") ++settings_fits_;
      return false;
    };
    start_program(std::move(options));
    if (HasFatalFailure()) return;
    ASSERT_TRUE(count_run_ends());
  }

  // Lets the main loop run until `done` holds, asking again every 100 ms.
  static bool pumped_until(const std::function<bool()>& done) {
    return pump_until(
        [&] {
          if (done()) return true;
          pump_until([] { return false; }, 100ms);
          return false;
        },
        60s);
  }

  // Streams `answer` into the result window, opened near the top left of the screen, and waits
  // until the run ended and the window kept one height for a while.
  void show_answer(const std::string& answer) {
    XConnection x;
    XWarpPointer(x.get(), None, x.root(), 0, 0, 0, 0, 120, 80);
    XSync(x.get(), False);
    gemini_.stream().push(answer_stream(answer));
    start_run(*app_, RunRequest{.mode = Mode::Summary, .text = "text", .place = Place::Window});
    ASSERT_TRUE(pumped_until([&] { return page("return window.__ended;") == 1; }))
        << "the run never ended";
    ASSERT_TRUE(settled()) << "the window never kept its height";
  }

  // The window's height and the page's layout stay the same over ten looks in a row.
  bool settled() {
    json last;
    int same = 0;
    return pumped_until([&] {
      const json now = page("return [innerWidth, innerHeight, document.body.scrollHeight];");
      same = now == last ? same + 1 : 0;
      last = now;
      return same >= 10;
    });
  }

  // Streams an answer that grows the card in many steps into the result window, opened with the
  // pointer near the bottom of `area`, and checks every frame the window had on the screen.
  void grow_near_the_bottom_of(const Rect& area) {
    {
      XConnection x;
      XWarpPointer(x.get(), None, x.root(), 0, 0, 0, 0, area.x + 300, area.y + area.height - 30);
      XSync(x.get(), False);
    }
    gemini_.stream().push(line_stream(28, std::chrono::milliseconds(120)));
    start_run(*app_, RunRequest{.mode = Mode::Summary, .text = "text", .place = Place::Window});
    const auto native = host_->native_handle("result");
    ASSERT_TRUE(native);
    FrameWatch watch(*native);
    ASSERT_TRUE(pumped_until([&] {
      watch.look();
      return page("return window.__ended;") == 1;
    })) << "the run never ended";
    ASSERT_TRUE(steady(watch)) << "the window never kept its place";

    const std::vector<Rect>& frames = watch.frames();
    std::string seen;
    for (const Rect& frame : frames) seen += " " + describe(frame);
    ASSERT_FALSE(frames.empty()) << "the window was never shown";
    std::vector<int32_t> heights;
    for (const Rect& frame : frames)
      if (std::find(heights.begin(), heights.end(), frame.height) == heights.end())
        heights.push_back(frame.height);
    ASSERT_GE(heights.size(), 3u) << "the window did not grow in steps:" << seen;

    // Every place the window had lies in the work area, at the same x, never lower than before.
    std::string outside, sideways, down;
    for (size_t i = 0; i < frames.size(); ++i) {
      if (!inside(frames[i], area)) outside += " " + describe(frames[i]);
      if (frames[i].x != frames.front().x) sideways += " " + describe(frames[i]);
      if (i > 0 && frames[i].y > frames[i - 1].y) down += " " + describe(frames[i]);
    }
    EXPECT_EQ(outside, "") << "frames that leave the work area " << describe(area)
                           << "; all frames:" << seen;
    EXPECT_EQ(sideways, "") << "frames moved sideways; all frames:" << seen;
    EXPECT_EQ(down, "") << "frames moved down; all frames:" << seen;
    // It grew upwards: taller, its top higher, its bottom on the work area's bottom.
    EXPECT_GT(frames.back().height, frames.front().height) << seen;
    EXPECT_LT(frames.back().y, frames.front().y) << seen;
    EXPECT_EQ(int64_t{frames.back().y} + frames.back().height, int64_t{area.y} + area.height)
        << seen;
  }

  // The window's frame stays the same over ten looks in a row.
  static bool steady(FrameWatch& watch) {
    size_t seen = 0;
    int same = 0;
    return pumped_until([&] {
      watch.look();
      same = watch.frames().size() == seen ? same + 1 : 0;
      seen = watch.frames().size();
      return seen > 0 && same >= 10;
    });
  }

  std::optional<WindowManagerForTest> wm_;
  int settings_fits_ = 0;
};

TEST_F(ResultWindowTest, ALongAnswerScrollsInsideTheCardAndTheFooterStaysInTheWindow) {
  Panel panel(Panel::Edge::Bottom, 430);
  ASSERT_TRUE(pumped_until([&] { return panel.in_work_area(); }))
      << "the window manager did not take the panel off the work area";
  show_answer(long_answer(36));

  const json shown = page(R"(
    const rect = (el) => el.getBoundingClientRect();
    const content = document.querySelector(".content");
    return {
      height: innerHeight,
      head: rect(document.querySelector(".head")).top,
      buttons: [...document.querySelectorAll(".foot button")].map((b) =>
        [b.textContent, rect(b).top, rect(b).bottom]),
      scrolls: content.scrollHeight > content.clientHeight,
    };)");
  ASSERT_TRUE(shown.is_object());
  const int height = shown["height"];
  // The window is held to its share of the work area.
  EXPECT_LE(height, static_cast<int>(0.85 * panel.work_area_height()) + 1);
  EXPECT_GE(shown["head"].get<double>(), 0);
  std::vector<std::string> labels;
  for (const json& button : shown["buttons"]) {
    labels.push_back(button[0]);
    EXPECT_GE(button[1].get<double>(), 0) << button;
    EXPECT_LE(button[2].get<double>(), height) << button << " is below the window's bottom";
  }
  for (const char* label : {"Again", "Even shorter", "\xE2\xA7\x89"})
    EXPECT_NE(std::find(labels.begin(), labels.end(), label), labels.end()) << label;
  EXPECT_EQ(shown["scrolls"], true) << "the answer does not scroll inside the card";
  EXPECT_TRUE(save_screenshot("result-long-answer"));
}

// The colour of the window's pixel at (x, y) as 0xRRGGBB.
std::optional<unsigned long> pixel_at(unsigned long window, int x, int y) {
  XConnection connection;
  XErrorTrap trap(connection.get());
  XImage* image = XGetImage(connection.get(), window, x, y, 1, 1, AllPlanes, ZPixmap);
  if (!image) return std::nullopt;
  const unsigned long pixel = XGetPixel(image, 0, 0) & 0xffffff;
  XDestroyImage(image);
  return pixel;
}

TEST_F(ResultWindowTest, WithoutACompositorTheCardFillsTheWindowSquareAndTakesItsShapeBackWithOne) {
  show_answer("A short answer.\n");
  const auto native = host_->native_handle("result");
  ASSERT_TRUE(native);
  const json size = page("return [innerWidth, innerHeight];");

  // No compositor: the header band reaches the window's top corners, which would otherwise
  // show the page's clear margin as an opaque frame. (The screen may show the page's new look a
  // little after the page has it.)
  EXPECT_EQ(page("return document.documentElement.classList.contains('flat');"), true);
  const int width = size[0];
  const auto header_at = [&](int px, int py) {
    return pixel_at(*native, px, py) == std::optional<unsigned long>(0x263b6e);
  };
  EXPECT_TRUE(pumped_until([&] {
    return header_at(0, 0) && header_at(width - 1, 0) && header_at(width / 2, 1);
  })) << "the window's top corners are not the header's colour";
  EXPECT_TRUE(save_screenshot("result-without-compositor"));

  // A compositor starts: the card is rounded with its shadow margin again; it stops: flat.
  if (!std::filesystem::exists("/usr/bin/xcompmgr"))
    GTEST_SKIP() << "xcompmgr is missing (Debian package xcompmgr)";
  {
    Program compositor({"/usr/bin/xcompmgr"}, {}, "/dev/null");
    ASSERT_TRUE(compositor.started());
    EXPECT_TRUE(pumped_until([&] {
      return page(
                 "return !document.documentElement.classList.contains('flat') && "
                 "getComputedStyle(document.body).paddingTop === '10px';") == true;
    })) << "the card stayed flat under a compositor";
    // The window grows by the margin, so the short answer still shows whole.
    EXPECT_TRUE(pumped_until([&] {
      return page(R"(const c = document.querySelector(".content");
                     return c.scrollHeight <= c.clientHeight &&
                       document.querySelector(".win").getBoundingClientRect().bottom <=
                         innerHeight - 18;)") == true;
    })) << "the card does not fit its window with the margin";
    ASSERT_TRUE(settled());
    // The corner is the clear margin again, and the card begins inside it.
    EXPECT_TRUE(pumped_until([&] { return !header_at(0, 0) && header_at(width / 2, 12); }))
        << "the window does not show the rounded card with its margin";
    XConnection x;
    std::vector<unsigned long> look;
    EXPECT_TRUE(pumped_until([&] { return x.drawn_and_still(*native, look); }));
    EXPECT_TRUE(save_screenshot("result-with-compositor"));
  }
  EXPECT_TRUE(pumped_until([&] {
    return page("return document.documentElement.classList.contains('flat');") == true;
  })) << "the card stayed rounded after the compositor stopped";
  EXPECT_TRUE(pumped_until([&] { return header_at(0, 0); }))
      << "the window's corner did not take the header's colour again";
}

TEST_F(ResultWindowTest, AnAnswerGrowingNearTheBottomMovesTheWindowUpInsideTheWorkArea) {
  Panel panel(Panel::Edge::Bottom, 430);
  ASSERT_TRUE(pumped_until([&] { return panel.in_work_area(); }))
      << "the window manager did not take the panel off the work area";
  const auto area = announced_work_area();
  ASSERT_TRUE(area) << "no _NET_WORKAREA on the root";
  grow_near_the_bottom_of(*area);
  EXPECT_TRUE(save_screenshot("result-grown-near-bottom"));
}

// The bare X server carries every resize and move out as asked. (openbox itself pulls a window
// that a resize takes past the bottom back up, which would hide a fit that forgot to move it.)
class ResultWindowWithoutManagerTest : public ResultWindowTest {
 protected:
  bool under_window_manager() const override { return false; }
};

TEST_F(ResultWindowWithoutManagerTest, AnAnswerGrowingNearTheBottomMovesTheWindowUpOnTheScreen) {
  XConnection x;
  const Rect screen{0, 0, DisplayWidth(x.get(), DefaultScreen(x.get())),
                    DisplayHeight(x.get(), DefaultScreen(x.get()))};
  grow_near_the_bottom_of(screen);
}

TEST_F(ResultWindowTest, TheSettingsWindowFitsCentredInsideTheWorkArea) {
  // A work area lower than the settings window is when it opens.
  Panel panel(Panel::Edge::Bottom, 430);
  ASSERT_TRUE(pumped_until([&] { return panel.in_work_area(); }))
      << "the window manager did not take the panel off the work area";
  const auto area = announced_work_area();
  ASSERT_TRUE(area) << "no _NET_WORKAREA on the root";
  ASSERT_LT(area->height, 660);

  ASSERT_TRUE(show_window(*app_, WindowId::Settings));
  ASSERT_TRUE(pumped_until([&] { return settings_fits_ >= 1; }))
      << "the settings view never fitted its window";
  const auto native = host_->native_handle("settings");
  ASSERT_TRUE(native);
  FrameWatch watch(*native);
  ASSERT_TRUE(steady(watch)) << "the settings window never kept its place";

  const Rect frame = watch.frames().back();
  SCOPED_TRACE("frame " + describe(frame) + " work area " + describe(*area));
  EXPECT_TRUE(inside(frame, *area));
  EXPECT_LE(frame.height, static_cast<int>(0.94 * area->height) + 2);
  // Centred on the work area, to the pixel that halving leaves over.
  EXPECT_NEAR(2 * int64_t{frame.x} + frame.width, 2 * int64_t{area->x} + area->width, 2);
  EXPECT_NEAR(2 * int64_t{frame.y} + frame.height, 2 * int64_t{area->y} + area->height, 2);
  EXPECT_TRUE(save_screenshot("settings-centred"));
}

}  // namespace
}  // namespace velorin::e2e
