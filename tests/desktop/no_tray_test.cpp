// The real program on a desktop without a tray, as GNOME is (no StatusNotifierWatcher, no owner
// of _NET_SYSTEM_TRAY_S0): the user is told once, in a notification, how to reach the settings
// and how to quit, and the menu entry's actions Settings and Quit reach the program. With a
// panel for the icon, nothing is said.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/tray.h"
#include "core/settings.h"
#include "support/dead_ports.h"
#include "support/desktop/desktop_entry.h"
#include "support/fake_notifications.h"
#include "support/fake_sni_watcher.h"
#include "support/temp_dir.h"

// Last: it brings Xlib's macros.
#include "desktop/desktop_session.h"

namespace velorin::e2e {
namespace {

constexpr int kSettingsWidth = 680;

class NoTrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(x_.get(), nullptr) << "needs an X display: run under scripts/with-desktop.sh";
    ASSERT_TRUE(wm_.ready()) << "no window manager could be started";
    const Atom tray = XInternAtom(x_.get(), "_NET_SYSTEM_TRAY_S0", False);
    ASSERT_EQ(XGetSelectionOwner(x_.get(), tray), None) << "the test desktop has a tray";
    folders_ = UserFolders::under(home_.path());
    write_onboarded_settings(folders_);
  }

  std::unique_ptr<Program> start(const std::string& name, std::vector<std::string> argv = {}) {
    if (argv.empty()) argv = {VELORIN_EXECUTABLE};
    auto program = std::make_unique<Program>(
        argv, private_environment(folders_, no_network_.origin()), output(name));
    EXPECT_TRUE(program->started()) << "cannot start " << argv[0];
    return program;
  }
  std::filesystem::path output(const std::string& name) const { return home_ / (name + ".out"); }

  bool shows_settings(Program& program) {
    return pump_until([&] {
             for (const ShownWindow& w : x_.shown_windows_of(program.pid()))
               if (w.width == kSettingsWidth) return true;
             return !program.running();
           }) &&
           program.running();
  }

  // A second start that hands over to the running program and ends.
  void start_again(const std::string& name, std::vector<std::string> argv = {}) {
    auto again = start(name, std::move(argv));
    EXPECT_EQ(again->wait_exit(30s), 0) << testing::read_file(output(name));
  }

  XConnection x_;
  WindowManagerForTest wm_;
  testing::TempDir home_;
  UserFolders folders_;
  testing::RefusingPort no_network_;
};

TEST_F(NoTrayTest, WithoutAPanelTheUserIsToldOnceHowToReachSettingsAndQuit) {
  testing::FakeNotifications notifications;
  ASSERT_TRUE(notifications.connected()) << "needs a session bus";
  ASSERT_TRUE(pump_until([&] { return notifications.owned(); }));

  auto velorin = start("velorin");
  ASSERT_TRUE(pump_until([&] { return !notifications.received.empty() || !velorin->running(); },
                         kTrayHostWait + 90s))
      << "nothing was said:\n"
      << testing::read_file(output("velorin"));
  const testing::Notification& told = notifications.received[0];
  EXPECT_EQ(told.app_name, "Velorin");
  EXPECT_EQ(told.icon, "com.lurvik.velorin");
  EXPECT_EQ(told.summary, kNoTrayTitle);
  EXPECT_EQ(told.body, kNoTrayMessage);

  // What it says holds: starting the program again opens its settings; it is said only once.
  start_again("second");
  EXPECT_TRUE(shows_settings(*velorin)) << "no settings window";
  EXPECT_EQ(notifications.received.size(), 1u);
  EXPECT_TRUE(velorin->running());
}

TEST_F(NoTrayTest, WithAPanelNothingIsSaid) {
  testing::FakeNotifications notifications;
  ASSERT_TRUE(notifications.connected()) << "needs a session bus";
  testing::FakeSniWatcher watcher;
  ASSERT_TRUE(watcher.ready());
  ASSERT_TRUE(pump_until([&] { return notifications.owned(); }));

  auto velorin = start("velorin");
  ASSERT_TRUE(pump_until([&] { return watcher.registrations > 0 || !velorin->running(); }))
      << "the program registered no item";
  // Start-up is over once a second start's settings window shows; from then on the wait for a
  // panel is given its time, and more.
  start_again("second");
  ASSERT_TRUE(shows_settings(*velorin)) << "no settings window";
  const auto until = std::chrono::steady_clock::now() + kTrayHostWait + 5s;
  (void)pump_until([&] { return std::chrono::steady_clock::now() >= until; }, kTrayHostWait + 60s);
  EXPECT_TRUE(notifications.received.empty()) << notifications.received[0].summary;
  EXPECT_TRUE(velorin->running());
}

// The menu entry as packaging/ describes it, for the program of this build.
class NoTrayActionsTest : public NoTrayTest {
 protected:
  void SetUp() override {
    NoTrayTest::SetUp();
    const std::string exe = VELORIN_EXECUTABLE;
    ASSERT_EQ(exe.find_first_of("\"`$\\% "), std::string::npos) << "a path the entry would escape";
    std::string text = testing::read_file(std::filesystem::path(VELORIN_SOURCE_DIR) /
                                          "packaging/desktop-entry.in");
    for (auto [name, value] :
         {std::pair<std::string, std::string>{"@VELORIN_DESKTOP_EXEC@", "\"" + exe + "\""},
          {"@VELORIN_APP_ID@", "com.lurvik.velorin"}})
      for (size_t at = text.find(name); at != std::string::npos; at = text.find(name))
        text.replace(at, name.size(), value);
    entry_ = home_ / "com.lurvik.velorin.desktop";
    testing::write_file(entry_, text);
  }
  std::vector<std::string> action(const char* name) {
    return testing::desktop_entry_command(entry_, (std::string("Desktop Action ") + name).c_str());
  }
  std::filesystem::path entry_;
};

TEST_F(NoTrayActionsTest, SettingsAndQuitReachTheRunningProgramOrStartIt) {
  ASSERT_EQ(action("settings"), (std::vector<std::string>{VELORIN_EXECUTABLE, "--settings"}));
  ASSERT_EQ(action("quit"), (std::vector<std::string>{VELORIN_EXECUTABLE, "--quit"}));

  // Running: Settings opens its settings, Quit ends it.
  auto velorin = start("velorin");
  ASSERT_TRUE(pump_until([&] { return x_.grabbed_elsewhere(XK_space, ControlMask); }))
      << "the program did not start:\n"
      << testing::read_file(output("velorin"));
  start_again("settings", action("settings"));
  EXPECT_TRUE(shows_settings(*velorin)) << "no settings window";
  start_again("quit", action("quit"));
  EXPECT_EQ(velorin->wait_exit(30s), 0) << testing::read_file(output("velorin"));

  // Not running: Quit starts nothing; Settings starts the program with its settings open.
  start_again("quit-alone", action("quit"));
  EXPECT_FALSE(x_.grabbed_elsewhere(XK_space, ControlMask)) << "a program runs after Quit";
  auto opened = start("settings-alone", action("settings"));
  EXPECT_TRUE(shows_settings(*opened)) << testing::read_file(output("settings-alone"));
  start_again("quit-again", action("quit"));
  EXPECT_EQ(opened->wait_exit(30s), 0);
}

}  // namespace
}  // namespace velorin::e2e
