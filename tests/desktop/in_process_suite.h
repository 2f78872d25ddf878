#pragma once
// What the suites that run the whole program in this process share: GTK started once, the
// program started as its entry point starts it (through InProcessProgram) with loopback
// addresses, its window host and a look into its pages, the test application in front with a
// selection, and screenshots. The program always ends before the fakes and the wrappers it
// holds: a suite's members are gone only after TearDown ended it.
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/config.h"
#include "base/json.h"
#include "core/app.h"
#include "core/app_state.h"
#include "core/settings.h"
#include "pipeline/snip.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/webview_host.h"
#include "platform/linux/x11_clipboard.h"
#include "support/desktop/in_process_program.h"
#include "support/fake_gemini.h"
#include "support/gtk_test_support.h"
#include "support/test_app/test_app_process.h"

// Last: it brings Xlib's macros.
#include "desktop/desktop_session.h"

namespace velorin::e2e {

using linux_desktop::WebViewHost;
using linux_desktop::test_support::ensure_gtk;
using linux_desktop::test_support::pump_pending;
using linux_desktop::test_support::pump_until;
using linux_desktop::test_support::run_js;
using testing::ScriptedResponse;

class InProcessTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ensure_gtk(); }

  // A capture, a paste or a restore still at work ends before the program goes.
  void TearDown() override { stop(); }

  // Past the onboarding, and not set to start at login.
  static Settings onboarded_settings() {
    Settings s = default_settings();
    s.onboarded = true;
    s.start_with_windows = false;
    return s;
  }

  // The program's addresses: the fake Gemini API, and the service (its update manifest too) at
  // `service`, or where none is given a closed loopback port, so that nothing else leaves the
  // machine.
  Config loopback_config(const std::optional<std::string>& service = std::nullopt) const {
    const std::string base = service.value_or("http://127.0.0.1:9");
    Config config = build_config();
    config.gemini_api_base = gemini_.base();
    config.service_bases = {base, base};
    config.update_manifests = {base + "/updates/latest.json"};
    return config;
  }

  // The program's data folder in the process's private per-user folders, emptied.
  void clear_data_folder() {
    const auto root = PrivateUserFolders::root();
    ASSERT_TRUE(root) << "the per-user folders are not private";
    const std::filesystem::path config = g_get_user_config_dir();
    ASSERT_EQ(config.string(), (*root / "config").string())
        << "GLib read the per-user folders before they moved";
    data_dir_ = config / "com.lurvik.velorin";
    std::filesystem::remove_all(data_dir_);
  }

  // Starts the program here as its entry point does, on the real desktop; returns once the
  // result view asked for its run and was answered.
  void start_program(testing::InProcessOptions options) {
    auto program = testing::InProcessProgram::start(std::move(options));
    ASSERT_TRUE(program) << program.error();
    program_ = std::move(*program);
    app_ = &program_->app();
    host_ = dynamic_cast<WebViewHost*>(&program_->platform().windows());
    ASSERT_NE(host_, nullptr);
    ASSERT_TRUE(pump_until(
        [&] {
          const auto ready = program_->called("result", "result_ready");
          return ready && ready->reply;
        },
        std::chrono::seconds(30)))
        << "the result view never asked for its run";
    view_ = host_->web_view("result");
    ASSERT_NE(view_, nullptr);
  }

  // Ends the program, its threads joined.
  void stop() {
    program_.reset();
    app_ = nullptr;
    host_ = nullptr;
    view_ = nullptr;
  }

  // Everything the result view receives from here on, as it received it, in window.__seen.
  void record_run_events() {
    ASSERT_EQ(page(R"(
      window.__seen = [];
      for (const name of ["run:start", "run:text", "run:sources", "run:note", "run:done",
                          "run:error"])
        await window.__VELORIN__.listen(name, (payload) => window.__seen.push([name, payload]));
      return true;)"),
              true);
  }

  // From here on window.__ended counts the runs the result view saw end, done or failed; false
  // when the page could not be asked.
  bool count_run_ends() {
    return page(R"(
      window.__ended = 0;
      for (const name of ["run:done", "run:error"])
        await window.__VELORIN__.listen(name, () => { window.__ended += 1; });
      return true;)") == true;
  }

  // What `body` returns in the page of the window `label` (the result view by default).
  json page(const std::string& body) { return page("result", body); }
  json page(const std::string& label, const std::string& body) {
    WebKitWebView* view = host_->web_view(label);
    EXPECT_NE(view, nullptr) << label;
    if (!view) return json();
    auto result = run_js(view, body);
    EXPECT_TRUE(result) << result.error();
    return result ? *result : json();
  }

  // Asks the page again and again until `condition` (an expression) holds.
  bool page_until(const std::string& condition,
                  std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    return page_until("result", condition, limit);
  }
  bool page_until(const std::string& label, const std::string& condition,
                  std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (WebKitWebView* view = host_->web_view(label)) {
        auto result = run_js(view, "return !!(" + condition + ");");
        if (result && *result == true) return true;
      }
      if (std::chrono::steady_clock::now() >= end) return false;
      pump_until([] { return false; }, std::chrono::milliseconds(20));
    }
  }

  bool visible(const std::string& label) const {
    auto shown = host_->is_visible(label);
    return shown && *shown;
  }

  // The test application with `text` selected, in front.
  void open_source(const std::string& text) {
    source_ = std::make_unique<testing::TestAppProcess>(text);
    ASSERT_TRUE(source_->started());
    bool ready = false;
    ASSERT_TRUE(pump_until([&] {
      return ready || (ready = source_->wait_ready(std::chrono::milliseconds(5)));
    })) << "the test application did not take the focus";
    Foreground& foreground = app_->platform().foreground;
    const NativeWindow window = source_->window();
    if (foreground.current() != window) {
      ASSERT_EQ(std::system(("xdotool windowactivate " + std::to_string(window)).c_str()), 0);
    }
    ASSERT_TRUE(pump_until([&] { return foreground.current() == window; }))
        << "the test application is not in front";
  }

  // A screen area picked as a user's hand picks it: the snip window opened, `drag` dragged over
  // it through XTest (by way of its middle), and the image it left for the next run in `image`.
  void snip_by_hand(const Rect& drag, std::optional<std::string>& image) {
    app_->state().menu_session.lock()->pending_image.reset();
    begin_snip_off_the_loop(*app_);
    ASSERT_TRUE(pump_until([&] { return visible("snip"); }, std::chrono::seconds(30)))
        << "the snip window never showed";
    ASSERT_TRUE(page_until("snip", R"(document.querySelector(".snip-dim") && document.hasFocus())"))
        << "the snip window has no focus";
    const auto at = [](int x, int y) { return std::to_string(x) + " " + std::to_string(y); };
    const std::string xdotool =
        "xdotool mousemove " + at(drag.x, drag.y) + " mousedown 1 " + "mousemove " +
        at(drag.x + drag.width / 2, drag.y + drag.height / 2) + " mousemove " +
        at(drag.x + drag.width, drag.y + drag.height) + " mouseup 1";
    ASSERT_EQ(std::system(xdotool.c_str()), 0);
    ASSERT_TRUE(pump_until(
        [&] { return (image = app_->state().menu_session.copy().pending_image).has_value(); },
        std::chrono::seconds(30)))
        << "no area was captured";
  }

  // The whole screen once the window `label` shows its page as it stands, kept as `name`.png.
  void keep_screenshot(const std::string& label, const std::string& name) {
    const auto native = host_->native_handle(label);
    XConnection x;
    std::vector<unsigned long> look;
    (void)pump_until([&] {
      if (native && x.drawn_and_still(*native, look)) return true;
      pump_until([] { return false; }, std::chrono::milliseconds(250));
      return false;
    });
    EXPECT_TRUE(save_screenshot(name));
  }

  // The streaming requests that reached the fake Gemini API (the program also warms its
  // connection up with a request of another kind).
  std::vector<testing::RecordedRequest> gemini_streams() const {
    std::vector<testing::RecordedRequest> streams;
    for (const auto& r : gemini_.requests())
      if (r.path.ends_with(":streamGenerateContent")) streams.push_back(r);
    return streams;
  }

  testing::FakeGemini gemini_;
  std::filesystem::path data_dir_;
  std::unique_ptr<testing::InProcessProgram> program_;
  App* app_ = nullptr;
  WebViewHost* host_ = nullptr;
  WebKitWebView* view_ = nullptr;  // the result view
  std::unique_ptr<testing::TestAppProcess> source_;
};

// A suite under a window manager that looks at the clipboard itself, on an X connection of its
// own; its program starts from an empty data folder.
class ClipboardSuite : public InProcessTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(wm_.ready()) << "no window manager could be started";
    ASSERT_NO_FATAL_FAILURE(clear_data_folder());
    auto clipboard = x11::X11Clipboard::open();
    ASSERT_TRUE(clipboard) << clipboard.error();
    clipboard_ = std::move(clipboard.value());
  }

  WindowManagerForTest wm_;
  std::unique_ptr<x11::X11Clipboard> clipboard_;  // the test's own, on a connection of its own
};

}  // namespace velorin::e2e
