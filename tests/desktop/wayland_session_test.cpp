// The real program in a Wayland session: a Wayland compositor (weston, its output a window on
// the test's X server) with its XWayland server, and the program started with both
// WAYLAND_DISPLAY and DISPLAY set, as a desktop's Wayland session starts it. Its windows are X
// windows on the XWayland display, and the menu hotkey and a mode hotkey pressed there open the
// menu and the result window.
//
// Where they show is the compositor's window manager's choice: under weston 10 the menu's X
// window stood in a frame at the top-left corner of the XWayland display, not next to the
// pointer, so the place is not looked at here.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "core/settings.h"
#include "support/dead_ports.h"
#include "support/temp_dir.h"

// Last: it brings Xlib's macros.
#include "desktop/desktop_session.h"

namespace velorin::e2e {
namespace {

constexpr const char* kWeston = "/usr/bin/weston";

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
  void SetUp() override {
    if (!std::filesystem::exists(kWeston)) GTEST_SKIP() << "needs weston and xwayland";
    folders_ = UserFolders::under(home_.path());
    session_ = std::make_unique<WaylandSession>(home_ / "session");
    ASSERT_TRUE(session_->ready()) << "weston did not start:\n" << session_->log_text();
    x_ = std::make_unique<XConnection>(session_->x_display().c_str());
    ASSERT_NE(x_->get(), nullptr) << "no XWayland server on " << session_->x_display();
  }

  // The program of a Wayland session: both displays named, the user's own choice of backend
  // left out.
  std::unique_ptr<Program> start() {
    write_onboarded_settings(folders_);
    auto env = private_environment(folders_, no_network_.origin());
    env.insert(env.end(), {{"WAYLAND_DISPLAY", session_->socket().string()},
                           {"DISPLAY", session_->x_display()},
                           {"GDK_BACKEND", ""}});
    auto program = std::make_unique<Program>(std::vector<std::string>{VELORIN_EXECUTABLE}, env,
                                             home_ / "velorin.out");
    EXPECT_TRUE(program->started()) << "cannot start " << VELORIN_EXECUTABLE;
    return program;
  }

  // Waits until the program shows a window `width` pixels wide on the XWayland display.
  bool shows(Program& program, int width) {
    bool found = false;
    pump_until(
        [&] {
          for (const ShownWindow& w : x_->shown_windows_of(program.pid()))
            found |= w.width == width;
          return found || !program.running();
        },
        60s);
    return found;
  }

  // A key combination typed on the XWayland display, as the user's keyboard sends it there.
  void press(const std::string& keys) {
    const std::string command = "DISPLAY=" + session_->x_display() + " xdotool key " + keys;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }

  std::string output() const { return testing::read_file(home_ / "velorin.out"); }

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
  ASSERT_TRUE(shows(*velorin, 430)) << "no menu window on the XWayland display:\n" << output();
  // Nothing is selected anywhere: the result window says so.
  press("Escape");
  press("ctrl+shift+1");
  ASSERT_TRUE(shows(*velorin, 470)) << "no result window on the XWayland display:\n" << output();
  EXPECT_TRUE(velorin->running()) << output();
}

}  // namespace
}  // namespace velorin::e2e
