// The real program in a Wayland session: a Wayland compositor (weston, its output a window on
// the test's X server) with its XWayland server, and the program started with both
// WAYLAND_DISPLAY and DISPLAY set, as a desktop's Wayland session starts it. Its windows are X
// windows on the XWayland display, and the menu hotkey and a mode hotkey pressed there open the
// menu and the result window.
//
// Where they show is the compositor's window manager's choice: under weston 10 the menu's X
// window stood in a frame at the top-left corner of the XWayland display, not next to the
// pointer, so the place is not looked at here.
//
// XWayland's root window holds none of the screen's pixels: a snipped area is the desktop's
// screenshot portal's to give, and where none gives it the user is told and nothing is sent.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "base/image_codec.h"
#include "core/settings.h"
#include "support/dead_ports.h"
#include "support/fake_screenshot_portal.h"
#include "support/private_bus.h"
#include "support/temp_dir.h"

// Last: it brings Xlib's macros.
#include "desktop/desktop_session.h"

namespace velorin::e2e {
namespace {

constexpr const char* kWeston = "/usr/bin/weston";
constexpr const char* kApiKeyTarget = "Velorin/gemini-api-key";

// weston with XWayland, in a runtime folder of its own, its output a window on the display that
// DISPLAY names; stopped when this goes (XWayland with it). Not its headless back end: with no
// seat there, weston 10 ends with a segmentation fault as soon as an X client takes a selection.
class WaylandSession {
 public:
  explicit WaylandSession(const std::filesystem::path& runtime) : runtime_(runtime) {
    if (!std::filesystem::exists(kWeston)) return;
    std::filesystem::create_directories(runtime_);
    std::filesystem::permissions(runtime_, std::filesystem::perms::owner_all);
    weston_ = std::make_unique<Program>(
        std::vector<std::string>{kWeston, "--backend=x11-backend.so", "--xwayland", "--width=1280",
                                 "--height=720", "--idle-time=0", "--socket=velorin-test",
                                 "--log=" + log().string()},
        std::vector<std::pair<std::string, std::string>>{{"XDG_RUNTIME_DIR", runtime_.string()},
                                                         {"WAYLAND_DISPLAY", ""}},
        runtime_ / "weston.out");
    // It names the X display it listens on once its XWayland part is loaded; the server itself
    // starts at the first X client.
    const std::regex listening("xserver listening on display (:[0-9]+)");
    pump_until(
        [&] {
          std::smatch m;
          const std::string text = testing::read_file(log());
          if (std::regex_search(text, m, listening)) x_display_ = m[1];
          return x_display_.has_value() || !weston_->running();
        },
        30s);
  }
  WaylandSession(const WaylandSession&) = delete;
  WaylandSession& operator=(const WaylandSession&) = delete;

  bool ready() const { return x_display_.has_value() && std::filesystem::exists(socket()); }
  // WAYLAND_DISPLAY as a path, which holds whatever the client's runtime folder is.
  std::filesystem::path socket() const { return runtime_ / "velorin-test"; }
  std::string x_display() const { return x_display_.value_or(""); }
  std::string log_text() const { return testing::read_file(log()); }

 private:
  std::filesystem::path log() const { return runtime_ / "weston.log"; }

  std::filesystem::path runtime_;
  std::unique_ptr<Program> weston_;
  std::optional<std::string> x_display_;
};

class WaylandSessionTest : public ::testing::Test {
 protected:
  // The keyring of the session bus holds a key, so that the program opens no onboarding there.
  void SetUp() override {
    if (!std::filesystem::exists(kWeston)) GTEST_SKIP() << "needs weston and xwayland";
    ASSERT_TRUE(keyring_store(kApiKeyTarget, "AIzaSy-test-key-0123456789"));
    folders_ = UserFolders::under(home_.path());
    session_ = std::make_unique<WaylandSession>(home_ / "session");
    ASSERT_TRUE(session_->ready()) << "weston did not start:\n" << session_->log_text();
    x_ = std::make_unique<XConnection>(session_->x_display().c_str());
    ASSERT_NE(x_->get(), nullptr) << "no XWayland server on " << session_->x_display();
  }
  void TearDown() override { keyring_clear(kApiKeyTarget); }

  // The program of a Wayland session: both displays named, the user's own choice of backend
  // left out.
  std::unique_ptr<Program> start(const std::string& proxy = "",
                                 const std::string& bus_address = "") {
    write_onboarded_settings(folders_);
    auto env = private_environment(folders_, proxy.empty() ? no_network_.origin() : proxy);
    if (!bus_address.empty()) env.emplace_back("DBUS_SESSION_BUS_ADDRESS", bus_address);
    env.insert(env.end(), {{"WAYLAND_DISPLAY", session_->socket().string()},
                           {"DISPLAY", session_->x_display()},
                           {"GDK_BACKEND", ""}});
    trace_.clear();
    last_shown_.clear();
    started_ = std::chrono::steady_clock::now();
    auto program = std::make_unique<Program>(std::vector<std::string>{VELORIN_EXECUTABLE}, env,
                                             home_ / "velorin.out");
    EXPECT_TRUE(program->started()) << "cannot start " << VELORIN_EXECUTABLE;
    // A bus of the test's own has no keyring: the program finds no key and opens onboarding. It
    // is let show and take the focus first: taken later, from the snip window, it ends the snip.
    if (!bus_address.empty()) {
      EXPECT_TRUE(shows(*program, kOnboardingWidth)) << "no onboarding:\n" << trace_ << output();
      EXPECT_TRUE(pump_until(
          [&] {
            Window focus = 0;
            int revert = 0;
            XGetInputFocus(x_->get(), &focus, &revert);
            for (const ShownWindow& w : x_->shown_windows_of(program->pid()))
              if (w.width == kOnboardingWidth && w.id == focus) return true;
            return !program->running();
          },
          60s))
          << "onboarding never had the focus:\n"
          << trace_ << output();
    }
    return program;
  }

  // Waits until the program shows a window `width` pixels wide on the XWayland display.
  bool shows(Program& program, int width) {
    pump_until([&] { return shown(program).count(width) || !program.running(); }, 60s);
    return shown(program).count(width) > 0;
  }

  // The widths of the program's windows shown now; each change goes to the trace.
  std::set<int> shown(Program& program) {
    std::set<int> now;
    for (const ShownWindow& w : x_->shown_windows_of(program.pid())) now.insert(w.width);
    if (now != last_shown_) note("shown widths " + ::testing::PrintToString(now));
    last_shown_ = now;
    return now;
  }

  // What the test did and saw, with the time since the program started, for a failure's message.
  void note(const std::string& what) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started_);
    trace_ += std::to_string(ms.count()) + " ms: " + what + "\n";
  }
  std::string trace_;
  std::set<int> last_shown_;
  std::chrono::steady_clock::time_point started_;

  // A key combination typed on the XWayland display, as the user's keyboard sends it there.
  void press(const std::string& keys) {
    const std::string command = "DISPLAY=" + session_->x_display() + " xdotool key " + keys;
    // Where the keys go: the X focus and the pointer at the time.
    Window focus = 0, root = 0, child = 0;
    int revert = 0, rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned int mask = 0;
    XGetInputFocus(x_->get(), &focus, &revert);
    XQueryPointer(x_->get(), x_->root(), &root, &child, &rx, &ry, &wx, &wy, &mask);
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    note("pressed " + keys + " (focus " + std::to_string(focus) + ", pointer at " +
         std::to_string(rx) + "," + std::to_string(ry) + ")");
  }

  std::string output() const { return testing::read_file(home_ / "velorin.out"); }

  // The snip hotkey, once the program holds it, and a drag over the XWayland display, then a
  // press of the menu's first mode as soon as the menu shows (it may not). The widths of every
  // window of the program seen on the way, until the result window shows or `limit` passes.
  std::set<int> snip_and_pick(Program& program, std::chrono::seconds limit) {
    std::set<int> seen;
    if (!pump_until([&] { return x_->grabbed_elsewhere(XK_space, ControlMask | Mod1Mask); }, 60s)) {
      ADD_FAILURE() << "the snip hotkey was never grabbed:\n" << output();
      return seen;
    }
    const auto look = [&] {
      const std::set<int> now = shown(program);
      seen.insert(now.begin(), now.end());
      return now;
    };
    press("ctrl+alt+space");
    const auto end = std::chrono::steady_clock::now() + limit;
    bool picked = false;
    while (std::chrono::steady_clock::now() < end && !seen.count(kResultWidth) &&
           program.running()) {
      pump_until([] { return false; }, 200ms);
      const std::set<int> now = look();
      if (now.count(kMenuWidth) && !picked) {
        press("1");
        picked = true;
      } else if (now.count(kScreenWidth)) {
        // The snip page takes the drag once it has loaded: a drag before that is lost, and made
        // again.
        const std::string command = "DISPLAY=" + session_->x_display() +
                                    " xdotool mousemove 300 300 mousedown 1 mousemove 400 350 "
                                    "mousemove 520 410 mouseup 1";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        note("dragged");
        pump_until([&] { return !look().count(kScreenWidth); }, 5s);
      }
    }
    return seen;
  }

  static constexpr int kOnboardingWidth = 520;
  static constexpr int kMenuWidth = 430;
  static constexpr int kResultWidth = 470;
  static constexpr int kScreenWidth = 1280;
  testing::TempDir home_;
  UserFolders folders_;
  testing::RefusingPort no_network_;
  std::unique_ptr<WaylandSession> session_;
  std::unique_ptr<XConnection> x_;
};

TEST_F(WaylandSessionTest, TheMenuAndTheResultWindowAreXWindowsOnTheXWaylandDisplay) {
  auto velorin = start();
  // Ready for its hotkeys once it holds them on the XWayland display.
  ASSERT_TRUE(pump_until([&] { return x_->grabbed_elsewhere(XK_space, ControlMask); }, 60s))
      << "the menu hotkey was never grabbed:\n"
      << output();

  press("ctrl+space");
  ASSERT_TRUE(shows(*velorin, kMenuWidth)) << "no menu window on the XWayland display:\n"
                                           << trace_ << output();
  // Nothing is selected anywhere: the result window says so. A mode hotkey pressed while the
  // menu's reading of the selection still holds the clipboard is let go (the capture is busy):
  // it is pressed again until the result window shows.
  press("Escape");
  const auto end = std::chrono::steady_clock::now() + 60s;
  bool told = false;
  while (!told && velorin->running() && std::chrono::steady_clock::now() < end) {
    press("ctrl+shift+1");
    told = pump_until([&] { return shown(*velorin).count(kResultWidth) > 0; }, 5s);
  }
  ASSERT_TRUE(told) << "no result window on the XWayland display:\n" << trace_ << output();
  EXPECT_TRUE(velorin->running()) << output();
}

// A snip where no screenshot portal gives a picture: on the session bus of the desktop tier
// (its xdg-desktop-portal has no back end that takes screenshots) and on a bus with no portal at
// all. The user is told in the result window, no menu offers the area, and nothing reaches the
// API, though the keyring of the session bus holds a key.
TEST_F(WaylandSessionTest, ASnipWithoutAScreenshotPortalTellsTheUserAndSendsNothing) {
  testing::PrivateBus empty_bus;
  ASSERT_TRUE(empty_bus.up()) << "no dbus-daemon";
  const struct {
    const char* name;
    std::string bus;
  } cases[] = {{"the session bus", ""}, {"a bus without a portal", empty_bus.address()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::HoldingPort proxy;
    auto velorin = start(proxy.origin(), c.bus);
    const std::set<int> seen = snip_and_pick(*velorin, 90s);
    EXPECT_TRUE(seen.count(kResultWidth)) << "the user was not told:\n" << trace_ << output();
    EXPECT_FALSE(seen.count(kMenuWidth)) << "a menu offered the area:\n" << trace_ << output();
    EXPECT_NE(output().find("snip failed: the screen cannot be read in this session"),
              std::string::npos)
        << output();
    // A moment for a request on its way. The snip hotkey opens one connection to the API ahead
    // of any run (it stands at this proxy, never answered); a run's request would open another.
    pump_until([] { return false; }, 1s);
    int to_the_api = 0;
    for (const std::string& line : proxy.first_lines())
      to_the_api += line.rfind("CONNECT generativelanguage.googleapis.com:443 ", 0) == 0;
    EXPECT_LE(to_the_api, 1) << "the area went to the API";
    EXPECT_TRUE(velorin->running()) << output();
    velorin.reset();
  }
}

// With a screenshot portal on its bus the program asks it for the area, without a dialog, and the
// menu offers the picture's area.
TEST_F(WaylandSessionTest, ASnipInAWaylandSessionIsTakenThroughTheScreenshotPortal) {
  testing::PrivateBus bus;
  ASSERT_TRUE(bus.up()) << "no dbus-daemon";
  testing::FakeScreenshotPortal portal(bus.address());
  ASSERT_TRUE(pump_until([&] { return portal.owned(); })) << "the portal did not take its name";
  const std::vector<uint8_t> rgb(size_t{kScreenWidth} * 720 * 3, 0x80);
  portal.picture = *encode_png_rgb(rgb, kScreenWidth, 720);

  auto velorin = start("", bus.address());
  const std::set<int> seen = snip_and_pick(*velorin, 90s);
  EXPECT_TRUE(seen.count(kMenuWidth)) << "no menu offered the area:\n" << trace_ << output();
  ASSERT_FALSE(portal.requests.empty()) << output();
  EXPECT_FALSE(portal.requests[0].interactive);
  EXPECT_EQ(output().find("snip failed"), std::string::npos) << output();
}

}  // namespace
}  // namespace velorin::e2e
