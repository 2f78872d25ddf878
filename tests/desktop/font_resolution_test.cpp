// The program on desktops whose font resolution is above 96 dpi (Xft.dpi 120, 144 and 192, as
// GTK's gtk-xft-dpi carries it), where WebKitGTK draws every page larger by that resolution over
// 96 while the page's devicePixelRatio stays 1: the result window and the mode menu hold their
// pages whole, at the CSS sizes the program made and fitted them to, also when the resolution
// changes while the program runs (a desktop's text-size setting, through XSETTINGS), and a
// dragged screen area comes back as exactly the screen's pixels under the drag. The windows come
// up under openbox on Xvfb at scale 1, the answers from a fake Gemini API on loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/image_codec.h"
#include "core/app.h"
#include "core/app_state.h"
#include "core/menu_session.h"
#include "core/settings.h"
#include "pipeline/run_start.h"
#include "pipeline/snip.h"
#include "support/base64_decode.h"
#include "support/desktop/xsettings_owner.h"
#include "support/fake_gemini.h"
#include "support/x11_fixture.h"

// Last: it brings Xlib's macros.
#include "desktop/in_process_suite.h"

namespace velorin::e2e {
namespace {

// Eighteen words, as a short answer has them.
constexpr const char* kAnswer =
    "The old town of Vilnius is one of the largest surviving medieval old towns in Northern "
    "Europe today.";
const std::string kSelection = "Vilniaus senamiestis yra vienas did\xC5\xBEiausi\xC5\xB3.";

// The drags, in screen pixels: one with every corner a multiple of 30, a whole number of CSS
// pixels at each resolution here (1.25, 1.5 and 2 screen pixels to one), and two whose corners
// fall between CSS pixels.
constexpr Rect kDrags[] = {{300, 240, 420, 300}, {301, 241, 421, 300}, {1200, 400, 400, 300}};
// A window of our own under the snip window, painted by the server with a pattern that tells every
// pixel's place in it.
constexpr Rect kPatternArea{100, 100, 1600, 700};

uint32_t pattern_pixel(int x, int y) {
  const auto r = static_cast<uint32_t>(x & 0xff);
  const auto g = static_cast<uint32_t>(y & 0xff);
  const auto b = static_cast<uint32_t>(((x >> 8) & 0xf) | (((y >> 8) & 0xf) << 4));
  return (r << 16) | (g << 8) | b;
}

// The managed window showing the pattern, kept where the window manager put it.
class PatternWindow {
 public:
  explicit PatternWindow(XConnection& x) : x_(x) {
    Display* d = x_.get();
    const int screen = DefaultScreen(d);
    Pixmap pixmap = XCreatePixmap(d, x_.root(), kPatternArea.width, kPatternArea.height,
                                  static_cast<unsigned>(DefaultDepth(d, screen)));
    XImage* image = XCreateImage(d, DefaultVisual(d, screen), DefaultDepth(d, screen), ZPixmap, 0,
                                 nullptr, kPatternArea.width, kPatternArea.height, 32, 0);
    image->data = static_cast<char*>(malloc(static_cast<size_t>(image->bytes_per_line) *
                                            static_cast<size_t>(kPatternArea.height)));
    for (int y = 0; y < kPatternArea.height; ++y)
      for (int x = 0; x < kPatternArea.width; ++x) XPutPixel(image, x, y, pattern_pixel(x, y));
    GC gc = XCreateGC(d, pixmap, 0, nullptr);
    XPutImage(d, pixmap, gc, image, 0, 0, 0, 0, kPatternArea.width, kPatternArea.height);
    XFreeGC(d, gc);
    XDestroyImage(image);
    XSetWindowAttributes attrs{};
    attrs.background_pixmap = pixmap;
    window_ = XCreateWindow(d, x_.root(), kPatternArea.x, kPatternArea.y,
                            static_cast<unsigned>(kPatternArea.width),
                            static_cast<unsigned>(kPatternArea.height), 0, CopyFromParent,
                            InputOutput, CopyFromParent, CWBackPixmap, &attrs);
    XFreePixmap(d, pixmap);
    testing::ask_to_stay_at(d, window_, kPatternArea);
    XMapRaised(d, window_);
    XSync(d, False);
  }
  ~PatternWindow() {
    XDestroyWindow(x_.get(), window_);
    XSync(x_.get(), False);
  }
  PatternWindow(const PatternWindow&) = delete;
  PatternWindow& operator=(const PatternWindow&) = delete;

  // Where its top-left pixel shows on the screen, once it is viewable there.
  std::optional<Position> shown_at() {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(x_.get(), window_, &a) || a.map_state != IsViewable)
      return std::nullopt;
    int left = 0, top = 0;
    Window child = None;
    XTranslateCoordinates(x_.get(), window_, x_.root(), 0, 0, &left, &top, &child);
    return Position{left, top};
  }

 private:
  XConnection& x_;
  Window window_ = None;
};

class FontResolution : public InProcessTest, public ::testing::WithParamInterface<int> {
 protected:
  // What the desktop's settings daemon (the XSETTINGS of KDE, Xfce and GNOME) hands GTK at its
  // start, set before the program makes its windows.
  void SetUp() override { start_at(GetParam()); }

  void start_at(int dpi) {
    ASSERT_TRUE(wm_.ready()) << "no window manager could be started";
    ASSERT_TRUE(daemon_.owns()) << "another client holds the XSETTINGS selection";
    ASSERT_NO_FATAL_FAILURE(clear_data_folder());
    ASSERT_TRUE(set_resolution(dpi)) << "GTK never took " << dpi << " dpi from the settings daemon";
    start_recording_fits();
  }

  // The daemon publishes `dpi`; true once GTK in this process has it.
  bool set_resolution(int dpi) {
    daemon_.set("Xft/DPI", dpi * 1024);
    return pump_until(
        [&] {
          int now = 0;
          g_object_get(gtk_settings_get_default(), "gtk-xft-dpi", &now, nullptr);
          return now == dpi * 1024;
        },
        30s);
  }

  // Starts the program, every height its pages fit their windows to recorded.
  void start_recording_fits() {
    testing::InProcessOptions options{
        .config = loopback_config(), .settings = onboarded_settings(), .api_key = "AIza-dpi-key"};
    options.hooks.watch_command = [this](CommandCall& call) {
      if (call.name == "fit_height" && call.args.contains("height") &&
          call.args["height"].is_number()) {
        std::lock_guard lock(fits_mutex_);
        fits_[call.label] = call.args["height"].get<double>();
      }
      return false;
    };
    start_program(std::move(options));
  }

  // The last height the page of `label` asked its window for, in its CSS pixels.
  std::optional<double> fitted(const std::string& label) {
    std::lock_guard lock(fits_mutex_);
    auto it = fits_.find(label);
    return it == fits_.end() ? std::nullopt : std::optional<double>(it->second);
  }

  // The page of `label` and its window keep one size and one layout over ten looks in a row,
  // a tenth of a second apart.
  bool settled(const std::string& label) {
    json last;
    int same = 0;
    return pump_until(
        [&] {
          const json now = page(label,
                                "return [innerWidth, innerHeight, "
                                "document.documentElement.scrollHeight];");
          same = now == last ? same + 1 : 0;
          last = now;
          if (same >= 10) return true;
          pump_until([] { return false; }, 100ms);
          return false;
        },
        60s);
  }

  // The page of `label` is as large as the program made and fitted it, in CSS pixels, and every
  // element that `selector` names lies inside it.
  void expect_whole(const std::string& label, double width, const std::string& selector) {
    SCOPED_TRACE(label);
    const json look = page(label, R"(
      const parts = [...document.querySelectorAll()" +
                                      json(selector).dump() + R"()];
      const outside = parts.filter((e) => {
        const r = e.getBoundingClientRect();
        return r.bottom > innerHeight + 1 || r.right > innerWidth + 1 || r.left < 0 || r.top < 0;
      });
      return {width: innerWidth, height: innerHeight, parts: parts.length,
              outside: outside.map((e) => e.textContent.slice(0, 40)),
              content: document.documentElement.scrollHeight};)");
    const std::optional<double> asked = fitted(label);
    ASSERT_TRUE(asked) << "the page never fitted its window";
    EXPECT_NEAR(look["width"].get<double>(), width, 1.0);
    EXPECT_NEAR(look["height"].get<double>(), *asked, 1.0) << "the window is not the fitted height";
    EXPECT_LE(look["content"].get<double>(), look["height"].get<double>() + 1.0);
    EXPECT_GT(look["parts"].get<int>(), 0) << selector;
    EXPECT_EQ(look["outside"], json::array())
        << "cut off at " << look["width"] << " x " << look["height"];
  }

  // A run's answer with the pointer near the top left: the result window holds it whole at the
  // window's width in CSS pixels. Its screenshot is kept as `shot`.
  void expect_answer_whole(const std::string& shot) {
    {
      XConnection x;
      XWarpPointer(x.get(), None, x.root(), 0, 0, 0, 0, 120, 80);
      XSync(x.get(), False);
    }
    gemini_.stream().push(testing::gemini_answer_stream({kAnswer}, 10ms));
    start_run(*app_, RunRequest{.mode = Mode::Summary, .text = "text"});
    ASSERT_TRUE(page_until("window.__ended === 1", 60s)) << "the run never ended";
    ASSERT_TRUE(
        page_until(R"(document.querySelector(".content")?.textContent.includes("Europe"))"));
    ASSERT_TRUE(settled("result")) << "the result window never kept its size";
    expect_whole("result", 470, ".content, .foot button");
    keep_screenshot("result", shot);
  }

  // The menu hotkey over a selection: the menu shows every item whole.
  void expect_menu_whole(const std::string& shot) {
    open_source(kSelection);
    if (HasFatalFailure()) return;
    ASSERT_EQ(std::system("xdotool key ctrl+space"), 0);
    ASSERT_TRUE(pump_until([&] { return visible("menu"); }, 30s)) << "the menu never showed";
    ASSERT_TRUE(
        page_until("menu", R"(document.querySelector('.menu-list [data-mode="santrauka"]'))"));
    ASSERT_TRUE(settled("menu")) << "the menu never kept its size";
    expect_whole("menu", 430, ".menu-title, .menu-item, .snip-btn");
    keep_screenshot("menu", shot);
  }

  WindowManagerForTest wm_;
  testing::XSettingsOwner daemon_;
  std::mutex fits_mutex_;
  std::map<std::string, double> fits_;
};

TEST_P(FontResolution, TheResultWindowHoldsTheWholeAnswer) {
  ASSERT_TRUE(count_run_ends());
  expect_answer_whole("font-resolution-" + std::to_string(GetParam()) + "-result");
}

TEST_P(FontResolution, TheMenuShowsEveryItem) {
  expect_menu_whole("font-resolution-" + std::to_string(GetParam()) + "-menu");
}

TEST_P(FontResolution, ADraggedAreaIsCapturedPixelForPixel) {
  XConnection x;
  PatternWindow pattern(x);
  std::optional<Position> at;
  ASSERT_TRUE(pump_until([&] { return (at = pattern.shown_at()).has_value(); }, 30s))
      << "the pattern window never showed";
  for (const Rect& drag : kDrags) {
    SCOPED_TRACE("a drag of " + std::to_string(drag.width) + " x " + std::to_string(drag.height) +
                 " at " + std::to_string(drag.x) + "," + std::to_string(drag.y));
    ASSERT_TRUE(drag.x >= at->x && drag.y >= at->y &&
                drag.x + drag.width <= at->x + kPatternArea.width &&
                drag.y + drag.height <= at->y + kPatternArea.height)
        << "the window manager put the pattern at " << at->x << "," << at->y;
    std::optional<std::string> image;
    ASSERT_NO_FATAL_FAILURE(snip_by_hand(drag, image));
    EXPECT_FALSE(visible("snip"));

    auto decoded = decode_png(testing::decode_base64(*image));
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->width, static_cast<size_t>(drag.width));
    ASSERT_EQ(decoded->height, static_cast<size_t>(drag.height));
    size_t wrong = 0;
    std::string first;
    for (int y = 0; y < drag.height; ++y)
      for (int x0 = 0; x0 < drag.width; ++x0) {
        const uint8_t* px = decoded->pixels.data() + (static_cast<size_t>(y) * drag.width + x0) * 4;
        const uint32_t got = (uint32_t{px[0]} << 16) | (uint32_t{px[1]} << 8) | px[2];
        const uint32_t want = pattern_pixel(drag.x + x0 - at->x, drag.y + y - at->y);
        if (got == want) continue;
        if (wrong++ == 0)
          first = "pixel " + std::to_string(x0) + "," + std::to_string(y) + " is " +
                  std::to_string(got) + ", the screen's is " + std::to_string(want);
      }
    EXPECT_EQ(wrong, 0u) << first;
  }
}

INSTANTIATE_TEST_SUITE_P(Dpi, FontResolution, ::testing::Values(120, 144, 192),
                         [](const auto& info) { return std::to_string(info.param) + "dpi"; });

// The program starts at 96 dpi, from a settings daemon of the desktop; after its windows exist
// the user sets a larger text size, and the daemon hands GTK the parameter's resolution.
class FontResolutionChange : public FontResolution {
 protected:
  void SetUp() override { start_at(96); }
};

// The result window was used at the old size and closed: off the screen, GTK tells its size held
// to its minimum, and the raised minimum must not be taken for its size at the new one.
TEST_P(FontResolutionChange, TheResultWindowAndTheMenuHoldTheirPagesWholeAtTheirNextShowing) {
  ASSERT_TRUE(count_run_ends());
  EXPECT_DOUBLE_EQ(*host_->page_zoom("result"), 1.0);
  expect_answer_whole("font-resolution-before-the-change-to-" + std::to_string(GetParam()));
  if (HasFatalFailure()) return;
  ASSERT_EQ(page("window.__ended = 0; return true;"), true);
  ASSERT_EQ(std::system("xdotool key Escape"), 0);
  ASSERT_TRUE(pump_until([&] { return !gtk_widget_get_mapped(host_->gtk_window("result")); }, 30s))
      << "Escape left the window on the screen";

  ASSERT_TRUE(set_resolution(GetParam())) << "GTK never took the new resolution";
  EXPECT_DOUBLE_EQ(*host_->page_zoom("result"), GetParam() / 96.0);
  const std::string shot = "font-resolution-changed-to-" + std::to_string(GetParam());
  expect_answer_whole(shot + "-result");
  if (HasFatalFailure()) return;
  expect_menu_whole(shot + "-menu");
}

INSTANTIATE_TEST_SUITE_P(Dpi, FontResolutionChange, ::testing::Values(144, 192),
                         [](const auto& info) { return std::to_string(info.param) + "dpi"; });

}  // namespace
}  // namespace velorin::e2e
