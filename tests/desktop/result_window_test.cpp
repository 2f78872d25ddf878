// The result window on the real desktop (openbox on Xvfb, no compositor unless a test starts
// one): how its card sits in the window. A long answer in a window held to its height limit
// scrolls inside the card with the header and the footer in view; without a compositor the card
// fills the window edge to edge, square, and it takes its rounded, shadowed look back while a
// compositor runs. The answers come from a fake Gemini API on loopback.
#include <gtest/gtest.h>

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
#include "platform/linux/gtk_test_support.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/webview_host.h"
#include "support/fake_gemini.h"

// Last: it brings Xlib's macros.
#include "desktop/desktop_session.h"

namespace velorin::e2e {
namespace {

using linux_desktop::LinuxPlatform;
using linux_desktop::WebViewHost;
using linux_desktop::test_support::ensure_gtk;
using linux_desktop::test_support::pump_until;
using linux_desktop::test_support::run_js;
using testing::ScriptedResponse;

ScriptedResponse answer_stream(const std::string& answer) {
  std::vector<std::string> events;
  for (size_t at = 0; at < answer.size(); at += 40) {
    const json part = {{"text", answer.substr(at, 40)}};
    const json candidate = {{"content", {{"parts", json::array({part})}}}};
    events.push_back(testing::sse_event(json{{"candidates", json::array({candidate})}}.dump()));
  }
  return ScriptedResponse::event_stream(events, std::chrono::milliseconds(10));
}

std::string long_answer(int lines) {
  std::string out;
  for (int i = 1; i <= lines; ++i)
    out += "Line " + std::to_string(i) + " of a long answer that needs the room.\n";
  return out;
}

// A bottom panel of the test's own: a dock window whose strut takes `height` pixels off the
// bottom of the work area, as a taller taskbar does.
class BottomPanel {
 public:
  explicit BottomPanel(int height) {
    Display* d = x_.get();
    const int screen_width = DisplayWidth(d, DefaultScreen(d));
    const int screen_height = DisplayHeight(d, DefaultScreen(d));
    window_ = XCreateSimpleWindow(d, x_.root(), 0, screen_height - height, screen_width, height, 0,
                                  0, 0x9aa3b5);
    const Atom type = XInternAtom(d, "_NET_WM_WINDOW_TYPE", False);
    const Atom dock = XInternAtom(d, "_NET_WM_WINDOW_TYPE_DOCK", False);
    XChangeProperty(d, window_, type, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&dock), 1);
    const long strut[12] = {0, 0, 0, height, 0, 0, 0, 0, 0, 0, 0, screen_width - 1};
    XChangeProperty(d, window_, XInternAtom(d, "_NET_WM_STRUT_PARTIAL", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(strut), 12);
    XChangeProperty(d, window_, XInternAtom(d, "_NET_WM_STRUT", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(strut), 4);
    // Where it was put, not where the window manager would place a new window.
    XSizeHints hints{};
    hints.flags = USPosition | PPosition;
    hints.x = 0;
    hints.y = screen_height - height;
    XSetWMNormalHints(d, window_, &hints);
    XMapWindow(d, window_);
    XSync(d, False);
    work_area_height_ = screen_height - height;
  }
  ~BottomPanel() {
    XDestroyWindow(x_.get(), window_);
    XSync(x_.get(), False);
  }
  BottomPanel(const BottomPanel&) = delete;
  BottomPanel& operator=(const BottomPanel&) = delete;

  // The window manager took the panel into the work area it announces.
  bool in_work_area() {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(x_.get(), x_.root(), XInternAtom(x_.get(), "_NET_WORKAREA", False), 0, 4,
                       False, XA_CARDINAL, &type, &format, &items, &after, &data);
    const bool taken = data && items == 4 && reinterpret_cast<long*>(data)[3] == work_area_height_;
    if (data) XFree(data);
    return taken;
  }
  int work_area_height() const { return work_area_height_; }

 private:
  XConnection x_;
  Window window_ = 0;
  int work_area_height_ = 0;
};

class ResultWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ensure_gtk(); }

  void SetUp() override {
    ASSERT_TRUE(wm_.ready()) << "no window manager";
    const std::filesystem::path data_dir =
        std::filesystem::path(g_get_user_config_dir()) / "com.lurvik.velorin";
    std::filesystem::remove_all(data_dir);
    Settings settings = default_settings();
    settings.onboarded = true;
    settings.start_with_windows = false;
    testing::write_file(data_dir / "settings.json", write_settings_json(settings));

    config_ = build_config();
    config_.gemini_api_base = gemini_.base();
    config_.service_bases = {"http://127.0.0.1:9", "http://127.0.0.1:9"};
    config_.update_manifests = {"http://127.0.0.1:9/updates/latest.json"};

    auto platform = LinuxPlatform::open(config_, {"velorin"});
    ASSERT_TRUE(platform) << platform.error();
    platform_ = std::move(platform.value());
    ASSERT_TRUE(platform_->ports().credentials.write(std::string(kApiKeyTarget), "AIza-win-key"));

    executor_ = std::make_unique<ThreadExecutor>();
    app_ = std::make_unique<App>(platform_->ports(), config_, *executor_,
                                 [](std::chrono::milliseconds limit) {
                                   return make_curl_client(CurlOptions{.connect_timeout = limit});
                                 });
    host_ = dynamic_cast<WebViewHost*>(&platform_->windows());
    ASSERT_NE(host_, nullptr);
    connect_window_host(*app_);
    host_->set_command_handler([this](CommandCall call) {
      if (call.label == "result" && call.name == "result_ready") ready_ = true;
      handle_command(*app_, std::move(call));
    });
    auto setup = setup_app(*app_);
    ASSERT_TRUE(setup) << setup.error();
    ASSERT_TRUE(pump_until([&] { return ready_; }, 30s))
        << "the result view never asked for its run";
    view_ = host_->web_view("result");
    ASSERT_NE(view_, nullptr);
    ASSERT_EQ(page(R"(
      window.__ended = 0;
      for (const name of ["run:done", "run:error"])
        await window.__VELORIN__.listen(name, () => { window.__ended += 1; });
      return true;)"),
              true);
  }

  void TearDown() override {
    if (app_) {
      host_->set_command_handler({});
      host_->set_event_handler({});
      linux_desktop::test_support::pump_pending();
      app_.reset();
      linux_desktop::test_support::pump_pending();
    }
    executor_.reset();
    if (platform_) {
      (void)platform_->ports().credentials.remove(std::string(kApiKeyTarget));
      (void)platform_->ports().credentials.remove(std::string(kInstallIdTarget));
    }
    platform_.reset();
    linux_desktop::test_support::pump_pending();
  }

  json page(const std::string& body) {
    auto result = run_js(view_, body);
    EXPECT_TRUE(result) << result.error();
    return result ? *result : json();
  }

  // Lets the main loop run until `done` holds, asking again every 100 ms.
  static bool pumped_until(const std::function<bool()>& done) {
    return eventually(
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
    start_run(*app_, Mode::Santrauka, "text", {}, Place::Window, std::nullopt);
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

  WindowManagerForTest wm_;
  testing::FakeGemini gemini_;
  Config config_;
  std::unique_ptr<LinuxPlatform> platform_;
  std::unique_ptr<ThreadExecutor> executor_;
  std::unique_ptr<App> app_;
  WebViewHost* host_ = nullptr;
  WebKitWebView* view_ = nullptr;
  bool ready_ = false;
};

TEST_F(ResultWindowTest, ALongAnswerScrollsInsideTheCardAndTheFooterStaysInTheWindow) {
  BottomPanel panel(430);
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

}  // namespace
}  // namespace velorin::e2e
