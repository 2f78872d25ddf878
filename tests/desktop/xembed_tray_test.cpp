// The real program under window managers whose panel is an XEmbed notification area (fluxbox's
// toolbar, awesome's wibar): its status icon is embedded there, and nothing of GTK complains on
// the way (a Gdk-CRITICAL about thawing updates came at every start).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/settings.h"
#include "support/dead_ports.h"
#include "support/temp_dir.h"

// Last: it brings Xlib's macros.
#include <X11/Xatom.h>
#include "desktop/desktop_session.h"

namespace velorin::e2e {
namespace {

struct TrayManager {
  const char* name;
  std::vector<std::string> argv;
};
void PrintTo(const TrayManager& manager, std::ostream* out) {
  *out << manager.name;
}

// Whether the window carries the property `name`.
bool has_property(Display* display, unsigned long window, Atom name) {
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  XErrorTrap trap(display);  // the window may go away meanwhile
  const bool found = XGetWindowProperty(display, window, name, 0, 2, False, AnyPropertyType, &type,
                                        &format, &items, &after, &data) == Success &&
                     type != None && items > 0;
  if (data) XFree(data);
  return found;
}

// Whether the window carries the XEmbed information a plug gives its embedder.
bool is_xembed_plug(Display* display, unsigned long window) {
  return has_property(display, window, XInternAtom(display, "_XEMBED_INFO", False));
}

class XembedTrayTest : public ::testing::TestWithParam<TrayManager> {
 protected:
  void SetUp() override {
    ASSERT_NE(x_.get(), nullptr) << "needs an X display: run under scripts/with-desktop.sh";
    ASSERT_FALSE(x_.window_manager_runs()) << "another window manager runs already";
    folders_ = UserFolders::under(home_.path());
    write_onboarded_settings(folders_);
  }
  void TearDown() override {
    if (!manager_) return;
    manager_.reset();
    // Leave the root as a server without a window manager has it.
    for (const char* name : {"_NET_ACTIVE_WINDOW", "_NET_SUPPORTING_WM_CHECK", "_NET_CLIENT_LIST"})
      XDeleteProperty(x_.get(), x_.root(), XInternAtom(x_.get(), name, False));
    XSync(x_.get(), False);
  }

  // The window manager with a home of its own (it writes its configuration there), ready once it
  // manages windows and its notification area owns the tray selection.
  void start_manager() {
    manager_ = std::make_unique<Program>(
        GetParam().argv,
        std::vector<std::pair<std::string, std::string>>{
            {"HOME", folders_.home.string()}, {"XDG_CONFIG_HOME", folders_.config.string()}},
        home_ / "manager.out");
    // Looked for without asking for the root's redirection, which the starting manager would
    // be refused while the test holds it for a moment.
    const Atom tray = XInternAtom(x_.get(), "_NET_SYSTEM_TRAY_S0", False);
    const Atom check = XInternAtom(x_.get(), "_NET_SUPPORTING_WM_CHECK", False);
    EXPECT_TRUE(pump_until([&] {
      return (has_property(x_.get(), x_.root(), check) &&
              XGetSelectionOwner(x_.get(), tray) != None) ||
             !manager_->running();
    })) << "no notification area appeared";
    ASSERT_TRUE(manager_->running()) << testing::read_file(home_ / "manager.out");
  }

  std::unique_ptr<Program> start(const std::string& name) {
    auto program = std::make_unique<Program>(std::vector<std::string>{VELORIN_EXECUTABLE},
                                             private_environment(folders_, no_network_.origin()),
                                             output(name));
    EXPECT_TRUE(program->started()) << "cannot start " << VELORIN_EXECUTABLE;
    return program;
  }
  std::filesystem::path output(const std::string& name) const { return home_ / (name + ".out"); }

  // Every window of the process, shown or not, with what the window manager says of it.
  std::string windows_of(pid_t pid) const {
    const auto file = home_ / "windows.txt";
    const std::string command =
        "{ for w in $(xdotool search --all --pid " + std::to_string(pid) +
        " ''); do xwininfo -id $w | grep -E 'Window id|Map State|geometry'; "
        "xprop -id $w WM_STATE _NET_WM_STATE _NET_WM_DESKTOP WM_NAME; done; "
        "xprop -root _NET_CURRENT_DESKTOP _NET_NUMBER_OF_DESKTOPS _NET_DESKTOP_NAMES; } > " +
        file.string() + " 2>&1";
    (void)std::system(command.c_str());
    return testing::read_file(file);
  }

  XConnection x_;
  testing::TempDir home_;
  UserFolders folders_;
  testing::RefusingPort no_network_;
  std::unique_ptr<Program> manager_;
};

TEST_P(XembedTrayTest, TheStatusIconIsEmbeddedWithoutAWordFromGtk) {
  ASSERT_NO_FATAL_FAILURE(start_manager());
  auto velorin = start("velorin");

  // The status icon, embedded: a plug of the program's, shown inside the notification area.
  ASSERT_TRUE(pump_until([&] {
    for (const ShownWindow& w : x_.shown_windows_of(velorin->pid()))
      if (is_xembed_plug(x_.get(), w.id)) return true;
    return !velorin->running();
  })) << "the status icon was never embedded:\n"
      << testing::read_file(output("velorin"));
  // The program's loop has long been past the embedding once it maps the settings window a
  // second start asks for. Mapped is enough: awesome, still starting under load, can keep the
  // program's first windows on a desktop it does not show.
  auto second = start("second");
  EXPECT_EQ(second->wait_exit(30s), 0);
  std::string shown;
  ASSERT_TRUE(pump_until([&] {
    shown.clear();
    for (const ShownWindow& w : x_.mapped_windows_of(velorin->pid())) {
      if (w.width == 680) return true;
      shown += " " + std::to_string(w.width) + "x" + std::to_string(w.height);
    }
    return !velorin->running();
  })) << "no settings window; shown:"
      << shown << "\n"
      << testing::read_file(output("velorin")) << testing::read_file(output("second"))
      << testing::read_file(home_ / "manager.out") << windows_of(velorin->pid());
  ASSERT_TRUE(velorin->running());

  const std::string said = testing::read_file(output("velorin"));
  EXPECT_EQ(said.find("CRITICAL"), std::string::npos) << said;
}

INSTANTIATE_TEST_SUITE_P(WindowManagers, XembedTrayTest,
                         ::testing::Values(TrayManager{"fluxbox", {"/usr/bin/fluxbox"}},
                                           TrayManager{"awesome", {"/usr/bin/awesome"}}),
                         [](const ::testing::TestParamInfo<TrayManager>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace velorin::e2e
