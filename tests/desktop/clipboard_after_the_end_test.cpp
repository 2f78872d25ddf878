// The real program under X11 ends while the clipboard holds what it put back after a capture:
// the user's own text. After the end the clipboard still holds it, whether a clipboard manager
// that takes the content over runs (Xfce's settings daemon), one that owns the manager's
// selection but never answers (xfce4-clipman), one that puts its own history back (diodon), or
// none; with none a keeper of the program's own serves it and ends once another program copies.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "core/settings.h"
#include "platform/linux/x11_client_ids.h"
#include "platform/linux/x11_clipboard.h"
#include "support/clipboard_data.h"
#include "support/dead_ports.h"
#include "support/fake_sni_watcher.h"
#include "support/temp_dir.h"
#include "support/test_app/test_app_process.h"

// Last: they bring Xlib's macros.
#include "desktop/desktop_session.h"
#include "desktop/source_apps.h"

namespace velorin::e2e {
namespace {

constexpr const char* kApiKeyTarget = "Velorin/gemini-api-key";
constexpr const char* kUserText = "what the user copied \xE2\x9C\x93";
constexpr const char* kSelected = "A sentence the user selected for a summary.";

// Gone, or ended and not yet reaped by whoever its parent is now.
bool process_ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const size_t paren = line.rfind(')');
  return paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] == 'Z';
}

enum class Manager { Nothing, SettingsDaemon, Clipman, Diodon };
enum class End { TrayQuit, Sigterm };

struct Case {
  const char* name;
  Manager manager;
  End end;
};

class ClipboardAfterTheEnd : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    ASSERT_NE(x_.get(), nullptr) << "needs an X display: run under scripts/with-desktop.sh";
    ASSERT_TRUE(wm_.ready()) << "no window manager could be started";
    auto clipboard = x11::X11Clipboard::open();
    ASSERT_TRUE(clipboard) << clipboard.error();
    clipboard_ = std::move(clipboard.value());
    folders_ = UserFolders::under(home_.path());
    Settings settings = default_settings();
    settings.onboarded = true;
    settings.start_with_windows = false;
    testing::write_file(home_ / "config" / "com.lurvik.velorin" / "settings.json",
                        write_settings_json(settings));
    ASSERT_TRUE(keyring_store(kApiKeyTarget, "AIzaSy-test-key-0123456789"));
  }
  void TearDown() override {
    program_.reset();
    keyring_clear(kApiKeyTarget);
    // A keeper left by a failed check would hold the clipboard for the tests after this one.
    for (pid_t pid : processes_of(VELORIN_EXECUTABLE)) kill(pid, SIGTERM);
  }

  // The process of the client that owns CLIPBOARD now, as the X server knows it; 0 for none.
  int64_t holder() {
    const uintptr_t owner = clipboard_->owner();
    return owner == 0 ? 0 : client_process(x_.get(), owner).value_or(0);
  }

  // The manager of the case, running once it can take the clipboard over.
  void start_manager(Manager manager) {
    const auto owns_manager_selection = [&] {
      return XGetSelectionOwner(x_.get(), XInternAtom(x_.get(), "CLIPBOARD_MANAGER", False)) !=
             None;
    };
    switch (manager) {
      case Manager::Nothing:
        return;
      case Manager::SettingsDaemon:
        manager_ = std::make_unique<DesktopProgram>(
            std::vector<std::string>{"xfsettingsd", "--disable-wm-check"});
        ASSERT_TRUE(pump_until(owns_manager_selection, 30s)) << "xfsettingsd did not start";
        return;
      case Manager::Clipman:
        manager_ = std::make_unique<DesktopProgram>(std::vector<std::string>{"xfce4-clipman"});
        ASSERT_TRUE(pump_until(owns_manager_selection, 30s)) << "xfce4-clipman did not start";
        break;
      case Manager::Diodon:
        manager_ = std::make_unique<DesktopProgram>(std::vector<std::string>{"diodon"});
        break;
    }
    // A manager that keeps a history reads every copy; it runs once it read one.
    ASSERT_TRUE(pump_until(
        [&] {
          (void)clipboard_->write(testing::text_data("is the manager there?"));
          return pump_until([&] { return clipboard_->text_reads(0) > 0; }, 5s);
        },
        30s))
        << "the clipboard manager never read a copy";
  }

  // The program, with its summary's hotkey grabbed.
  void start_program() {
    program_ = std::make_unique<Program>(std::vector<std::string>{VELORIN_EXECUTABLE},
                                         private_environment(folders_, no_network_.origin()),
                                         home_ / "velorin.out");
    ASSERT_TRUE(program_->started()) << "cannot start " << VELORIN_EXECUTABLE;
    ASSERT_TRUE(pump_until([&] { return x_.grabbed_elsewhere(XK_1, ControlMask | ShiftMask); }))
        << "the summary's hotkey was not grabbed";
  }

  // The user's text on the clipboard, a sentence selected in the test application, the
  // summary's hotkey: the capture copies the sentence and puts the user's text back, which the
  // program then owns.
  void capture_over_the_users_clipboard() {
    ASSERT_TRUE(clipboard_->write(testing::text_data(kUserText)));
    source_ = std::make_unique<testing::TestAppProcess>(kSelected);
    ASSERT_TRUE(source_->started() && source_->wait_ready()) << "no test application";
    ASSERT_EQ(std::system(("xdotool windowactivate " + std::to_string(source_->window())).c_str()),
              0);
    ASSERT_EQ(std::system("xdotool key ctrl+shift+1"), 0);
    ASSERT_TRUE(pump_until([&] { return source_->copies() > 0; })) << "the capture copied nothing";
    std::optional<std::string> text;
    ASSERT_TRUE(pump_until([&] {
      text = clipboard_->read_text();
      return holder() == program_->pid() && text == kUserText;
    })) << "the program does not hold the user's text; the clipboard holds "
        << text.value_or("nothing");
  }

  void end_program(End end) {
    if (end == End::Sigterm) {
      kill(program_->pid(), SIGTERM);
    } else {
      ASSERT_TRUE(watcher_.ready()) << "needs a session bus";
      ASSERT_TRUE(pump_until([&] { return watcher_.registrations > 0; }, 30s))
          << "the program registered no tray item";
      const std::string menu = watcher_.item_string("Menu");
      std::map<std::string, int> ids;
      ASSERT_TRUE(pump_until([&] {
        for (const auto& [label, id] : watcher_.menu_layout(menu)) ids[label] = id;
        return ids.count("Quit") > 0;
      })) << "no Quit in the tray menu";
      ASSERT_TRUE(watcher_.click_menu_item(menu, ids["Quit"]));
    }
    EXPECT_EQ(program_->wait_exit(60s), 0) << testing::read_file(home_ / "velorin.out");
  }

  XConnection x_;
  WindowManagerForTest wm_;
  testing::FakeSniWatcher watcher_;  // before the program, which registers its item with it
  std::unique_ptr<x11::X11Clipboard> clipboard_;  // the user's other programs, to X
  testing::TempDir home_;
  UserFolders folders_;
  testing::RefusingPort no_network_;
  std::unique_ptr<DesktopProgram> manager_;
  std::unique_ptr<Program> program_;
  std::unique_ptr<testing::TestAppProcess> source_;
};

TEST_P(ClipboardAfterTheEnd, HoldsTheUsersTextOnceTheProgramEnded) {
  const Case c = GetParam();
  ASSERT_NO_FATAL_FAILURE(start_manager(c.manager));
  ASSERT_NO_FATAL_FAILURE(start_program());
  ASSERT_NO_FATAL_FAILURE(capture_over_the_users_clipboard());
  ASSERT_NO_FATAL_FAILURE(end_program(c.end));
  const pid_t ended = program_->pid();

  std::optional<std::string> text;
  EXPECT_TRUE(pump_until([&] { return (text = clipboard_->read_text()) == kUserText; }))
      << "the clipboard holds " << text.value_or("nothing");
  const int64_t holder_now = holder();
  EXPECT_NE(holder_now, ended);

  switch (c.manager) {
    case Manager::SettingsDaemon:
      // The manager took the content over: no keeper was needed.
      EXPECT_EQ(holder_now, manager_->pid());
      EXPECT_THAT(processes_of(VELORIN_EXECUTABLE), ::testing::IsEmpty());
      break;
    case Manager::Nothing: {
      // A keeper serves it: the program's executable, a process of its own, until another
      // program copies.
      const std::vector<pid_t> keepers = processes_of(VELORIN_EXECUTABLE);
      ASSERT_EQ(keepers, std::vector<pid_t>{static_cast<pid_t>(holder_now)})
          << "the holder is not the one keeper";
      ASSERT_TRUE(clipboard_->write(testing::text_data("a later copy")));
      EXPECT_TRUE(pump_until([&] { return process_ended(keepers[0]); }))
          << "the keeper still runs after another program took the clipboard";
      EXPECT_EQ(clipboard_->read_text(), "a later copy");
      break;
    }
    case Manager::Clipman:
    case Manager::Diodon:
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Desktop, ClipboardAfterTheEnd,
    ::testing::Values(Case{"NoManagerQuit", Manager::Nothing, End::TrayQuit},
                      Case{"SettingsDaemonSigterm", Manager::SettingsDaemon, End::Sigterm},
                      Case{"ClipmanSigterm", Manager::Clipman, End::Sigterm},
                      Case{"DiodonSigterm", Manager::Diodon, End::Sigterm}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velorin::e2e
