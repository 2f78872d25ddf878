// The real program on a software renderer: its own process opens the display and draws its
// pages without loading Mesa (and the LLVM that Mesa links), the engine's web process still
// gets its GL, and the environment the program's children inherit is the one it was given.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "support/dead_ports.h"
#include "support/temp_dir.h"

// Last: it brings Xlib's macros.
#include "desktop/desktop_session.h"

namespace velorin::e2e {
namespace {

constexpr const char* kInstallIdTarget = "Velorin/install-id";
constexpr const char* kMesa[] = {"libGLX_mesa", "libEGL_mesa", "swrast_dri", "libLLVM"};

// The Mesa libraries the process maps.
std::vector<std::string> mesa_of(pid_t pid) {
  const std::string maps = testing::read_file("/proc/" + std::to_string(pid) + "/maps");
  std::vector<std::string> found;
  for (const char* library : kMesa)
    if (maps.find(library) != std::string::npos) found.push_back(library);
  return found;
}

// The web process the program started, or 0.
pid_t web_process_of(pid_t program) {
  std::istringstream children(testing::read_file("/proc/" + std::to_string(program) + "/task/" +
                                                 std::to_string(program) + "/children"));
  for (pid_t child = 0; children >> child;)
    if (testing::read_file("/proc/" + std::to_string(child) + "/comm")
            .starts_with("WebKitWebProces"))
      return child;
  return 0;
}

// Which of the variables the process was started with.
std::vector<std::string> variables_of(pid_t pid, std::vector<std::string> names) {
  const std::string environment = testing::read_file("/proc/" + std::to_string(pid) + "/environ");
  std::vector<std::string> set;
  std::istringstream entries(environment);
  for (std::string entry; std::getline(entries, entry, '\0');)
    for (const std::string& name : names)
      if (entry.starts_with(name + "=")) set.push_back(entry);
  return set;
}

class SoftwareGlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(x_.get(), nullptr) << "needs an X display: run under scripts/with-desktop.sh";
    ASSERT_TRUE(wm_.ready()) << "no window manager could be started";
    keyring_clear(kInstallIdTarget);
    folders_ = UserFolders::under(home_.path());
  }
  void TearDown() override { keyring_clear(kInstallIdTarget); }

  // A first start, with Mesa told to render in software (as on a machine without a GPU):
  // the onboarding window shows its page, drawn, once this returns.
  std::unique_ptr<Program> start(std::vector<std::pair<std::string, std::string>> gl) {
    auto env = private_environment(folders_, no_network_.origin());
    env.insert(env.end(), gl.begin(), gl.end());
    auto program = std::make_unique<Program>(std::vector<std::string>{VELORIN_EXECUTABLE}, env,
                                             home_ / "program.out");
    EXPECT_TRUE(program->started()) << "cannot start " << VELORIN_EXECUTABLE;
    std::vector<unsigned long> look;
    EXPECT_TRUE(pump_until([&] {
      const std::vector<ShownWindow> shown = x_.shown_windows_of(program->pid());
      if (shown.empty()) return false;
      if (!x_.drawn_and_still(shown.front().id, look)) {
        std::this_thread::sleep_for(250ms);
        return false;
      }
      return true;
    })) << "the onboarding page was not drawn";
    return program;
  }

  XConnection x_;
  WindowManagerForTest wm_;
  testing::TempDir home_;
  UserFolders folders_;
  testing::RefusingPort no_network_;
};

TEST_F(SoftwareGlTest, TheProgramsProcessDrawsItsPagesWithoutMesa) {
  auto velorin = start({{"LIBGL_ALWAYS_SOFTWARE", "1"},
                        {"GDK_GL", ""},
                        {"__EGL_VENDOR_LIBRARY_FILENAMES", ""},
                        {"__EGL_VENDOR_LIBRARY_DIRS", ""}});
  EXPECT_EQ(mesa_of(velorin->pid()), std::vector<std::string>{});
  const pid_t web = web_process_of(velorin->pid());
  ASSERT_NE(web, 0) << "no web process";
  // The web process cannot start without an EGL display: it still makes one.
  EXPECT_NE(mesa_of(web), std::vector<std::string>{});
  // What the program changed for a moment at start-up reaches none of its children.
  EXPECT_EQ(variables_of(web, {"GDK_GL", "__EGL_VENDOR_LIBRARY_FILENAMES"}),
            std::vector<std::string>{});
  EXPECT_TRUE(velorin->running());
}

TEST_F(SoftwareGlTest, TheUsersOwnGlSwitchIsLeftAsItIs) {
  auto velorin = start({{"LIBGL_ALWAYS_SOFTWARE", "1"}, {"GDK_GL", "legacy"}});
  // GTK probes GL as the user asked, which loads Mesa here.
  EXPECT_NE(mesa_of(velorin->pid()), std::vector<std::string>{});
  const pid_t web = web_process_of(velorin->pid());
  ASSERT_NE(web, 0) << "no web process";
  EXPECT_EQ(variables_of(web, {"GDK_GL"}), std::vector<std::string>{"GDK_GL=legacy"});
  EXPECT_TRUE(velorin->running());
}

}  // namespace
}  // namespace velorin::e2e
