// The real program under X11: a first start with an empty configuration folder, a second start
// while it runs, and a settings file with a hotkey it cannot register.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>

#include "base/json.h"
#include "core/settings.h"
#include "support/dead_ports.h"
#include "support/fake_sni_watcher.h"
#include "support/temp_dir.h"
#include "support/test_app/test_app_process.h"

// Last: it brings Xlib's macros.
#include <X11/Xatom.h>
#include "desktop/desktop_session.h"

namespace velorin::e2e {
namespace {

constexpr const char* kInstallIdTarget = "Velorin/install-id";
constexpr const char* kApiKeyTarget = "Velorin/gemini-api-key";

std::vector<int> widths(const std::vector<ShownWindow>& windows) {
  std::vector<int> out;
  for (const ShownWindow& w : windows) out.push_back(w.width);
  return out;
}

// The width and height of the first icon the window offers the window manager.
std::optional<std::pair<long, long>> icon_size(Display* display, unsigned long window) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::optional<std::pair<long, long>> size;
  if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_ICON", False), 0, 2, False,
                         XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
      data && format == 32 && count == 2) {
    const auto* values = reinterpret_cast<const long*>(data);
    size = std::pair{values[0], values[1]};
  }
  if (data) XFree(data);
  return size;
}

// Whether the window tells the window manager it is a pop-up menu.
bool is_popup_menu(Display* display, unsigned long window) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  bool popup = false;
  XErrorTrap trap(display);  // the window may go away meanwhile
  if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_WINDOW_TYPE", False), 0, 1,
                         False, XA_ATOM, &type, &format, &count, &after, &data) == Success &&
      data && format == 32 && count == 1)
    popup = reinterpret_cast<const Atom*>(data)[0] ==
            XInternAtom(display, "_NET_WM_WINDOW_TYPE_POPUP_MENU", False);
  if (data) XFree(data);
  return popup;
}

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(x_.get(), nullptr) << "needs an X display: run under scripts/with-desktop.sh";
    ASSERT_TRUE(wm_.ready()) << "no window manager could be started";
    // A first start finds nothing of an earlier installation, in the keyring either.
    keyring_clear(kInstallIdTarget);
    keyring_clear(kApiKeyTarget);
    folders_ = UserFolders::under(home_.path());
  }
  void TearDown() override {
    keyring_clear(kInstallIdTarget);
    keyring_clear(kApiKeyTarget);
  }

  // The program with a private home; every address it might reach leads to a refusing
  // loopback port.
  std::unique_ptr<Program> start(const std::string& name) {
    const std::string proxy = proxy_.empty() ? no_network_.origin() : proxy_;
    auto program = std::make_unique<Program>(std::vector<std::string>{VELORIN_EXECUTABLE},
                                             private_environment(folders_, proxy), output(name));
    EXPECT_TRUE(program->started()) << "cannot start " << VELORIN_EXECUTABLE;
    return program;
  }

  std::filesystem::path output(const std::string& name) const { return home_ / (name + ".out"); }
  std::filesystem::path settings_path() const {
    return home_ / "config" / "com.lurvik.velorin" / "settings.json";
  }
  std::optional<json> settings_file() const {
    const json parsed = json::parse(testing::read_file(settings_path()), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
    return parsed;
  }

  // Waits until the program shows windows of these widths, and no others.
  ::testing::AssertionResult shows_windows(Program& program, std::vector<int> expected) {
    std::sort(expected.begin(), expected.end());
    std::vector<int> seen;
    const bool matched = pump_until([&] {
      seen = widths(x_.shown_windows_of(program.pid()));
      std::sort(seen.begin(), seen.end());
      return seen == expected;
    });
    if (matched) return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure() << "shown window widths:";
    for (int w : seen) failure << " " << w;
    return failure;
  }

  // A screenshot once every window of the program shows its page, looked at twice a quarter
  // of a second apart.
  void screenshot(Program& program, const std::string& name) {
    std::map<unsigned long, std::vector<unsigned long>> looks;
    (void)pump_until([&] {
      bool all = true;
      for (const ShownWindow& w : x_.shown_windows_of(program.pid()))
        all &= x_.drawn_and_still(w.id, looks[w.id]);
      if (!all) std::this_thread::sleep_for(250ms);
      return all;
    });
    EXPECT_TRUE(save_screenshot(name));
  }

  XConnection x_;
  WindowManagerForTest wm_;
  testing::TempDir home_;
  UserFolders folders_;
  testing::RefusingPort no_network_;
  std::string proxy_;  // where the program's connections go instead, when set
};

TEST_F(ProgramTest, AFirstStartStoresAFreshIdentifierAndOpensOnboarding) {
  auto velorin = start("first");

  std::optional<json> settings;
  ASSERT_TRUE(pump_until([&] {
    settings = settings_file();
    return settings && settings->contains("install_id");
  })) << "no settings.json with an install identifier";
  ASSERT_TRUE((*settings)["install_id"].is_string());
  const std::string id = (*settings)["install_id"];
  EXPECT_TRUE(std::regex_match(
      id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << id;
  // The keyring gets it off the main thread, after the settings file.
  std::optional<std::string> stored;
  EXPECT_TRUE(pump_until([&] {
    stored = keyring_lookup(kInstallIdTarget);
    return stored == id;
  })) << "the keyring holds "
      << stored.value_or("nothing") << ", not " << id;

  // The onboarding window, 520 wide, is the only window shown.
  EXPECT_TRUE(shows_windows(*velorin, {520}));
  // It carries the application icon at the desktop's large-icon size.
  const std::vector<ShownWindow> shown = x_.shown_windows_of(velorin->pid());
  EXPECT_FALSE(shown.empty());
  for (const ShownWindow& w : shown)
    EXPECT_EQ(icon_size(x_.get(), w.id), (std::pair<long, long>{48, 48})) << w.width;
  screenshot(*velorin, "first-start-onboarding");
  EXPECT_TRUE(velorin->running());
}

TEST_F(ProgramTest, ASecondStartEndsAndTheRunningOneOpensItsSettings) {
  auto first = start("first");
  ASSERT_TRUE(shows_windows(*first, {520})) << "the first start did not finish";
  const std::string settings_before = testing::read_file(settings_path());
  ASSERT_FALSE(settings_before.empty());

  auto second = start("second");
  EXPECT_EQ(second->wait_exit(30s), 0);
  EXPECT_TRUE(first->running());

  // The running instance adds the settings window, 680 wide, to its onboarding window.
  EXPECT_TRUE(shows_windows(*first, {520, 680}));
  screenshot(*first, "second-start-settings");
  // The second start ran no start-up of its own.
  EXPECT_EQ(testing::read_file(settings_path()), settings_before);
  EXPECT_TRUE(first->running());
}

TEST_F(ProgramTest, AnInvalidHotkeyIsReportedAndTheOthersAreStillGrabbed) {
  Settings settings = default_settings();
  settings.modes[Mode::Summary].hotkey = "Ctrl+Shift+Nope";
  testing::write_file(settings_path(), write_settings_json(settings));

  auto velorin = start("first");
  const std::string line =
      "hotkeys failed: [(\"Ctrl+Shift+Nope\", \"netinkamas klavi\xC5\xA1"
      "as: Ctrl+Shift+Nope\")]\n";
  std::string output;
  ASSERT_TRUE(pump_until([&] {
    output = testing::read_file(this->output("first"));
    return output.find("hotkeys failed: ") != std::string::npos &&
           output.find('\n', output.find("hotkeys failed: ")) != std::string::npos;
  })) << output;
  EXPECT_NE(output.find(line), std::string::npos) << output;
  // The line comes once hotkey registration is over.
  struct Combo {
    const char* text;
    KeySym key;
    unsigned modifiers;
    bool grabbed;
  };
  const Combo combos[] = {
      {"Ctrl+Space (menu)", XK_space, ControlMask, true},
      {"Ctrl+Alt+Space (screen area)", XK_space, ControlMask | Mod1Mask, true},
      {"Ctrl+Shift+2 (one sentence)", XK_2, ControlMask | ShiftMask, true},
      {"Ctrl+Shift+0 (translation)", XK_0, ControlMask | ShiftMask, true},
      {"Ctrl+Shift+1 (no longer the summary's)", XK_1, ControlMask | ShiftMask, false},
      {"Ctrl+Shift+5 (no mode's)", XK_5, ControlMask | ShiftMask, false},
  };
  for (const Combo& c : combos)
    EXPECT_EQ(x_.grabbed_elsewhere(c.key, c.modifiers), c.grabbed) << c.text;
  EXPECT_TRUE(velorin->running());
}

// Under a StatusNotifier host: the program registers its own item, two Activates in quick
// succession are the double click that opens the settings, and ContextMenu shows the tray menu.
TEST_F(ProgramTest, AHostsTwoActivatesOpenTheSettingsAndContextMenuTheTrayMenu) {
  testing::FakeSniWatcher watcher;
  ASSERT_TRUE(watcher.ready()) << "needs a session bus";
  auto velorin = start("first");
  ASSERT_TRUE(testing::pump_until([&] { return watcher.registrations > 0; }, 30s))
      << "the program registered no item";
  ASSERT_TRUE(shows_windows(*velorin, {520}));

  ASSERT_TRUE(watcher.call_item_at_once("Activate", g_variant_new("(ii)", 200, 10), 2));
  EXPECT_TRUE(shows_windows(*velorin, {520, 680}));
  // The window manager gives the new settings window the focus, and a menu that took its grab
  // before that would lose it again: as a user's right click, the call comes once it has.
  EXPECT_TRUE(pump_until([&] {
    for (const ShownWindow& w : x_.shown_windows_of(velorin->pid()))
      if (w.width == 680 && x_.active_window() == w.id) return true;
    return false;
  })) << "the settings window never became active";

  // The tray menu is a pop-up menu window; GTK maps a small input window beside it for its grab.
  ASSERT_TRUE(watcher.call_item("ContextMenu", g_variant_new("(ii)", 200, 10)));
  std::vector<ShownWindow> shown;
  EXPECT_TRUE(pump_until([&] {
    shown = x_.shown_windows_of(velorin->pid());
    return std::any_of(shown.begin(), shown.end(),
                       [&](const ShownWindow& w) { return is_popup_menu(x_.get(), w.id); });
  })) << "the tray menu did not appear; shown window widths: "
      << ::testing::PrintToString(widths(shown));
  EXPECT_TRUE(velorin->running());
}

// The tray's update check has its message box open (no network: "Could not check for
// updates…") when the program is told to end, twice: by Quit from the tray menu, then Quit again
// or SIGTERM. It ends at once and cleanly; the box does not hold it up, and the second request
// does not cut its end short.
TEST_F(ProgramTest, QuitOrSigtermWithTheUpdateBoxOpenEndsTheProgram) {
  enum class Second { Quit, Sigterm };
  for (const Second second : {Second::Quit, Second::Sigterm}) {
    SCOPED_TRACE(second == Second::Quit ? "Quit twice" : "Quit, then SIGTERM");
    testing::FakeSniWatcher watcher;
    ASSERT_TRUE(watcher.ready()) << "needs a session bus";
    auto velorin = start("box");
    ASSERT_TRUE(testing::pump_until([&] { return watcher.registrations > 0; }, 30s))
        << "the program registered no item";
    ASSERT_TRUE(shows_windows(*velorin, {520}));
    const std::string menu = watcher.item_string("Menu");
    // The menu is exported on the program's main loop, which a loaded machine may not have
    // reached yet when the item is registered.
    std::map<std::string, int> ids;
    ASSERT_TRUE(pump_until([&] {
      ids.clear();
      for (const auto& [label, id] : watcher.menu_layout(menu)) ids[label] = id;
      return ids.count("Check for updates") && ids.count("Quit");
    })) << "no such tray items";

    ASSERT_TRUE(watcher.click_menu_item(menu, ids["Check for updates"]));
    std::vector<ShownWindow> shown;
    ASSERT_TRUE(pump_until([&] {
      shown = x_.shown_windows_of(velorin->pid());
      return shown.size() == 2;
    })) << "the update box did not appear; shown windows: "
        << shown.size();

    ASSERT_TRUE(watcher.click_menu_item(menu, ids["Quit"]));
    if (second == Second::Quit)
      (void)watcher.click_menu_item(menu, ids["Quit"]);  // the item may be gone already
    else
      kill(velorin->pid(), SIGTERM);
    EXPECT_EQ(velorin->wait_exit(20s), 0) << "the program did not end with its box open";
  }
}

// A summary is streaming (its request stands at a proxy that never answers) when the program is
// told to end: SIGTERM stops the run and the program ends cleanly.
TEST_F(ProgramTest, SigtermDuringARunEndsTheProgram) {
  Settings settings = default_settings();
  settings.onboarded = true;
  testing::write_file(settings_path(), write_settings_json(settings));
  ASSERT_TRUE(keyring_store(kApiKeyTarget, "AIzaSy-test-key-0123456789"));
  testing::HoldingPort proxy;
  proxy_ = proxy.origin();

  auto velorin = start("run");
  ASSERT_TRUE(pump_until([&] { return x_.grabbed_elsewhere(XK_1, ControlMask | ShiftMask); }))
      << "the summary's hotkey was not grabbed";
  testing::TestAppProcess source("A paragraph worth summing up, all of it selected.");
  ASSERT_TRUE(source.started() && source.wait_ready()) << "the test application did not start";
  ASSERT_EQ(std::system(("xdotool windowactivate " + std::to_string(source.window())).c_str()), 0);
  ASSERT_EQ(std::system("xdotool key ctrl+shift+1"), 0);

  ASSERT_TRUE(shows_windows(*velorin, {470})) << "the result window did not open";
  const auto asked_gemini = [&] {
    for (const std::string& line : proxy.first_lines())
      if (line.rfind("CONNECT generativelanguage.googleapis.com:443 ", 0) == 0) return true;
    return false;
  };
  ASSERT_TRUE(pump_until(asked_gemini)) << "the run never asked for an answer";
  ASSERT_TRUE(velorin->running());

  kill(velorin->pid(), SIGTERM);
  EXPECT_EQ(velorin->wait_exit(20s), 0) << testing::read_file(output("run"));
}

}  // namespace
}  // namespace velorin::e2e
