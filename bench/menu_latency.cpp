#include "menu_latency.h"

#include <X11/keysym.h>
#include <fmt/format.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "app/startup.h"
#include "base/executor.h"
#include "commands/dispatcher.h"
#include "core/app.h"
#include "core/app_state.h"
#include "core/credentials.h"
#include "core/settings.h"
#include "core/windows.h"
#include "drive.h"
#include "net/curl_client.h"
#include "pipeline/capture.h"
#include "pipeline/menu.h"
#include "pipeline/snip.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/screen_capture_x11.h"
#include "support/desktop/in_process_program.h"
#include "support/fake_gemini.h"
#include "support/fake_service.h"
#include "support/test_app/test_app_process.h"
#include "x_session.h"
// Last: it brings Xlib's macros.
#include "support/desktop/compositor.h"

namespace velorin::bench {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedResponse;
using testing::TestAppProcess;

constexpr const char* kSelection = "Velorin benchmark selection for the mode menu to open over.";
constexpr auto kLimit = 10s;
constexpr int kWarmUpRounds = 2;
// The drag over the snip window, in screen pixels.
constexpr Rect kDrag{160, 90, 1600, 900};

class MenuBench {
 public:
  MenuBench(const DesktopOptions& options, XSession& x) : options_(options), x_(x) {}

  MainLoop& main_loop() { return p_.main_loop(); }
  Status<> start() { return p_.start(); }

 private:
  // One press of a hotkey until its window is mapped; the window is hidden again afterwards.
  Result<double> press_until_shown(const std::vector<unsigned long>& modifiers,
                                   const std::string& label, NativeWindow window) {
    hide_window(*p_.app, WindowId::Menu);
    hide_window(*p_.app, WindowId::Snip);
    if (auto front = bring_to_front(p_.app->platform(), source_window_); !front)
      return fail(front.error());
    x_.drain();
    auto pressed = x_.press_chord(modifiers, XK_space);
    if (!pressed) return fail(pressed.error());
    const auto mapped = x_.wait_mapped(window, kLimit);
    if (!mapped) return fail("the " + label + " window was not shown after its hotkey");
    // The menu's capture thread ends before the next round.
    for (int i = 0; i < 500 && p_.app->clipboard_busy().load(); ++i)
      std::this_thread::sleep_for(5ms);
    return ms_between(*pressed, *mapped);
  }

  // Before a release: the menu hidden, an answer ready for the image's run, and no image
  // pending; the streaming requests so far.
  size_t expect_image() {
    hide_window(*p_.app, WindowId::Menu);
    const size_t before = stream_requests(p_.gemini);
    p_.gemini.stream().push(
        ScriptedResponse::event_stream({testing::gemini_answer_event("ok", true)}));
    p_.app->state().menu_session.lock()->image_pending = false;
    return before;
  }

  Result<double> release_to_request() {
    const size_t before = expect_image();
    const Instant released = std::chrono::steady_clock::now();
    // What the snip window's command starts on a release.
    p_.app->spawn_thread([this] { capture_snip(*p_.app, Rect{0, 0, 1920, 1080}); });
    return image_requested(released, before);
  }

  // The snip window shown by its hotkey and a drag over it, as a hand makes it: from the button's
  // release to the image request. Nothing but the snip window is shown, so nothing else is drawn
  // when it goes (a window given the focus back would be drawn again in its focused frame).
  Result<double> mouse_up_to_request(NativeWindow snip) {
    hide_window(*p_.app, WindowId::Menu);
    hide_window(*p_.app, WindowId::Result);
    x_.drain();
    auto pressed = x_.press_chord({XK_Control_L, XK_Alt_L}, XK_space);
    if (!pressed) return fail(pressed.error());
    if (!x_.wait_mapped(snip, kLimit))
      return fail("the snip window was not shown after its hotkey");
    // The page takes the pointer once it is on the screen; the wait is not measured.
    std::this_thread::sleep_for(300ms);
    const size_t before = expect_image();
    const Instant released =
        x_.drag(kDrag.x, kDrag.y, kDrag.x + kDrag.width, kDrag.y + kDrag.height);
    return image_requested(released, before);
  }

  // Rounds of mouse_up_to_request as the figure `name`; under a compositor, a note says how
  // many captures began on the frame it drew without the snip window.
  Result<Figure> mouse_up_rounds(NativeWindow snip, const std::string& name) {
    Figure figure{name, "ms", {}};
    auto* screen = dynamic_cast<X11ScreenCapture*>(&p_.app->platform().screen);
    const bool composited = p_.app->platform().screen.composited();
    int on_frame = 0;
    for (int round = 0; round < kWarmUpRounds + options_.rounds; ++round) {
      auto r = mouse_up_to_request(snip);
      if (!r) return fail(fmt::format("{} round {}: {}", name, round, r.error()));
      if (round < kWarmUpRounds) continue;
      figure.samples.push_back(*r);
      if (screen && screen->last_leave() == X11ScreenCapture::LeaveEnd::FrameDrawn) ++on_frame;
    }
    if (composited)
      print_note(fmt::format("{}: {} of {} captures began on the compositor's frame", name,
                             on_frame, figure.samples.size()));
    return figure;
  }

  // From `released` until the image's run, picked as soon as the menu has the image, has sent
  // its request.
  Result<double> image_requested(Instant released, size_t before) {
    AppState& state = p_.app->state();
    // A loaded machine takes seconds for the capture and its PNG: the limit is for a hang.
    const Instant give_up = released + kLimit;
    while (!state.menu_session.lock()->image_pending) {
      if (std::chrono::steady_clock::now() > give_up)
        return fail("the area's image never reached the menu");
      std::this_thread::sleep_for(1ms);
    }
    run_picked_mode(*p_.app, Mode::Summary, false, false);
    while (stream_requests(p_.gemini) == before) {
      if (std::chrono::steady_clock::now() > give_up + kLimit)
        return fail("no image request reached the fake Gemini");
      std::this_thread::sleep_for(1ms);
    }
    const Instant sent = std::chrono::steady_clock::now();
    const auto request = p_.gemini.requests().back();
    if (request.body.find("inline_data") == std::string::npos)
      return fail("the request carries no image");
    // The short answer ends its run before the next round.
    std::this_thread::sleep_for(200ms);
    return ms_between(released, sent);
  }

 public:
  Result<std::vector<Figure>> drive() {
    for (int i = 0; p_.handle_of("menu") == 0 || p_.handle_of("snip") == 0; ++i) {
      if (i == 600) return fail("the menu window was not created within 30 s");
      std::this_thread::sleep_for(50ms);
    }
    const NativeWindow menu = p_.handle_of("menu");
    const NativeWindow snip = p_.handle_of("snip");
    if (menu == 0 || snip == 0) return fail("the menu or snip window has no X window");
    auto selection = std::make_unique<TestAppProcess>(kSelection, "velorin-bench-menu-selection");
    if (!selection->started() || !selection->wait_ready())
      return fail("the test application did not start (build velorin_test_app)");
    source_window_ = selection->window();
    x_.watch(menu);
    x_.watch(snip);
    // The pages load once, hidden; the first shows are left out.
    std::this_thread::sleep_for(1s);

    Figure menu_shown{"menu_hotkey_to_menu_shown", "ms", {}};
    Figure snip_shown{"snip_hotkey_to_snip_window_shown", "ms", {}};
    Figure image_sent{"snip_release_to_image_request", "ms", {}};
    for (int round = 0; round < kWarmUpRounds + options_.rounds; ++round) {
      auto m = press_until_shown({XK_Control_L}, "menu", menu);
      if (!m) return fail(fmt::format("round {}: {}", round, m.error()));
      auto s = press_until_shown({XK_Control_L, XK_Alt_L}, "snip", snip);
      if (!s) return fail(fmt::format("round {}: {}", round, s.error()));
      hide_window(*p_.app, WindowId::Snip);
      auto r = release_to_request();
      if (!r) return fail(fmt::format("round {}: {}", round, r.error()));
      if (round < kWarmUpRounds) continue;
      menu_shown.samples.push_back(*m);
      snip_shown.samples.push_back(*s);
      image_sent.samples.push_back(*r);
    }
    hide_window(*p_.app, WindowId::Snip);
    selection.reset();
    source_window_ = 0;
    // The window manager lets the application's window go.
    std::this_thread::sleep_for(500ms);

    // Drags over the snip window, first as the session is (no compositor), then with xcompmgr.
    std::vector<Figure> figures{menu_shown, snip_shown, image_sent};
    if (p_.app->platform().screen.composited())
      print_note("a compositor already runs: the figure without one has one too");
    auto plain = mouse_up_rounds(snip, "snip_mouse_up_to_request");
    if (!plain) return fail(plain.error());
    figures.push_back(*plain);
    {
      testing::Compositor compositor;
      if (!compositor.running()) return fail("xcompmgr did not start (Debian package xcompmgr)");
      auto composited = mouse_up_rounds(snip, "snip_mouse_up_to_request_composited");
      if (!composited) return fail(composited.error());
      figures.push_back(*composited);
    }
    hide_window(*p_.app, WindowId::Menu);
    hide_window(*p_.app, WindowId::Result);
    return figures;
  }

 private:
  const DesktopOptions options_;
  XSession& x_;
  BenchProgram p_;
  NativeWindow source_window_ = 0;
};

}  // namespace

Result<std::vector<Figure>> measure_menu(const DesktopOptions& options, XSession& x) {
  return run_in_process(std::make_unique<MenuBench>(options, x));
}

}  // namespace velorin::bench
