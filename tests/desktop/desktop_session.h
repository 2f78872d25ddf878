#pragma once
// What the end-to-end tests share: private per-user folders for the whole test process, a
// window manager when none runs, a connection of the test's own to the X server, programs the
// test starts and always stops, the keyring through secret-tool, and screenshots kept as
// artifacts. Every wait here is pump_until's, with a generous limit that only turns a hang into
// a failure; no result depends on how long anything took.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/settings.h"
#include "support/desktop/in_process_program.h"
#include "support/glib_loop.h"
#include "support/temp_dir.h"

// Last: Xlib's macros would break the headers above.
#include "platform/linux/x11_include.h"

extern char** environ;

namespace velorin::e2e {

using namespace std::chrono_literals;
using testing::pump_until;

// The per-user folders of the process (configuration, data, cache, state, runtime) point into
// one private folder before any test runs, so a program started in this process never reads or
// writes the user's own. GLib reads them once, on first use (GTK's start already does), which
// is why this is done for the whole process and this early. A test that runs this binary again
// as a child with folders of its own names the child's suite "...Child": a process that runs
// only such suites keeps the folders it was given.
class PrivateUserFolders : public ::testing::Environment {
 public:
  void SetUp() override {
    if (!runs_only_children()) root_ = testing::private_user_folders();
  }

  // The private folder.
  static std::optional<std::filesystem::path> root() { return root_; }

 private:
  static bool runs_only_children() {
    const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
    bool any = false;
    for (int i = 0; i < unit.total_test_suite_count(); ++i) {
      const ::testing::TestSuite& suite = *unit.GetTestSuite(i);
      if (suite.test_to_run_count() == 0) continue;
      if (!std::string_view(suite.name()).ends_with("Child")) return false;
      any = true;
    }
    return any;
  }
  static inline std::optional<std::filesystem::path> root_;
};

inline ::testing::Environment* const private_user_folders_environment =
    ::testing::AddGlobalTestEnvironment(new PrivateUserFolders);

// ---- X11 ---------------------------------------------------------------------------------

// Collects the X errors of the calls made while it lives (the handler is process-wide).
class XErrorTrap {
 public:
  explicit XErrorTrap(Display* display) : display_(display) {
    XSync(display_, False);
    last_error_ = 0;
    previous_ = XSetErrorHandler(&record);
  }
  ~XErrorTrap() {
    XSync(display_, False);
    XSetErrorHandler(previous_);
  }
  // The code of the last error so far (0 for none), after the server answered everything sent.
  int error() {
    XSync(display_, False);
    return last_error_;
  }

 private:
  static int record(Display*, XErrorEvent* event) {
    last_error_ = event->error_code;
    return 0;
  }
  static inline int last_error_ = 0;
  Display* display_;
  int (*previous_)(Display*, XErrorEvent*) = nullptr;
};

struct ShownWindow {
  unsigned long id = 0;
  int width = 0;
  int height = 0;
};

// A connection of the test's own.
class XConnection {
 public:
  // To the display that DISPLAY names, or to `name`.
  explicit XConnection(const char* name = nullptr) {
    for (int attempt = 0; attempt < 100 && !display_; ++attempt) {
      display_ = XOpenDisplay(name);
      if (!display_) std::this_thread::sleep_for(20ms);
    }
  }
  ~XConnection() {
    if (display_) XCloseDisplay(display_);
  }
  XConnection(const XConnection&) = delete;
  XConnection& operator=(const XConnection&) = delete;

  Display* get() const { return display_; }
  Window root() const { return DefaultRootWindow(display_); }

  // A window manager holds the root's substructure redirection; asking for it fails then.
  bool window_manager_runs() {
    XErrorTrap trap(display_);
    XSelectInput(display_, root(), SubstructureRedirectMask);
    const bool taken = trap.error() == BadAccess;
    if (!taken) XSelectInput(display_, root(), NoEventMask);
    return taken;
  }

  // The viewable windows whose _NET_WM_PID is `pid`, anywhere in the tree.
  std::vector<ShownWindow> shown_windows_of(pid_t pid) {
    std::vector<ShownWindow> found;
    XErrorTrap trap(display_);  // windows may go away while they are looked at
    collect(root(), pid, found, IsViewable);
    return found;
  }
  // Those the program mapped, shown or kept hidden by the window manager (on another desktop).
  std::vector<ShownWindow> mapped_windows_of(pid_t pid) {
    std::vector<ShownWindow> found;
    XErrorTrap trap(display_);
    collect(root(), pid, found, IsUnviewable);
    return found;
  }

  // What the window shows, pixel by pixel; nothing when it cannot be read.
  std::optional<std::vector<unsigned long>> pixels(unsigned long window) {
    XErrorTrap trap(display_);
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display_, window, &attributes) || attributes.width < 1 ||
        attributes.height < 1)
      return std::nullopt;
    XImage* image =
        XGetImage(display_, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    if (!image) return std::nullopt;
    std::vector<unsigned long> out;
    out.reserve(static_cast<size_t>(attributes.width) * attributes.height);
    for (int y = 0; y < attributes.height; ++y)
      for (int x = 0; x < attributes.width; ++x) out.push_back(XGetPixel(image, x, y));
    XDestroyImage(image);
    return out;
  }

  // True once the window shows a drawn page that stays as it is: a blank window has a colour
  // or two, a page with anti-aliased text dozens; `previous` holds the last look.
  bool drawn_and_still(unsigned long window, std::vector<unsigned long>& previous) {
    std::optional<std::vector<unsigned long>> now = pixels(window);
    if (!now) return false;
    std::vector<unsigned long> colours;
    for (size_t i = 0; i < now->size() && colours.size() < 32; ++i)
      if (std::find(colours.begin(), colours.end(), (*now)[i]) == colours.end())
        colours.push_back((*now)[i]);
    const bool still = *now == previous;
    previous = std::move(*now);
    return colours.size() >= 32 && still;
  }

  // True when another client holds the combination as a global hotkey: grabbing it fails.
  bool grabbed_elsewhere(KeySym key, unsigned modifiers) {
    const KeyCode code = XKeysymToKeycode(display_, key);
    if (code == 0) return false;
    XErrorTrap trap(display_);
    XGrabKey(display_, code, modifiers, root(), False, GrabModeAsync, GrabModeAsync);
    if (trap.error() == BadAccess) return true;
    XUngrabKey(display_, code, modifiers, root());
    return false;
  }

  // The window the window manager names active on the root, or 0.
  Window active_window() { return property32(root(), "_NET_ACTIVE_WINDOW", XA_WINDOW); }

 private:
  // Windows of `pid` whose map state is `state` or IsViewable.
  void collect(Window window, pid_t pid, std::vector<ShownWindow>& found, int state) {
    Window root_return = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display_, window, &root_return, &parent, &children, &count)) return;
    for (unsigned i = 0; i < count; ++i) {
      const Window child = children[i];
      if (pid_of(child) == pid) {
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(display_, child, &attributes) &&
            (attributes.map_state == IsViewable || attributes.map_state == state))
          found.push_back({child, attributes.width, attributes.height});
      }
      collect(child, pid, found, state);
    }
    if (children) XFree(children);
  }

  long pid_of(Window window) { return property32(window, "_NET_WM_PID", XA_CARDINAL); }

  // The one 32-bit item of the property `name` of `window`, or 0 when it has none.
  long property32(Window window, const char* name, Atom type) {
    Atom actual = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    long value = 0;
    if (XGetWindowProperty(display_, window, XInternAtom(display_, name, False), 0, 1, False, type,
                           &actual, &format, &items, &after, &data) == Success &&
        data && items == 1 && format == 32)
      value = reinterpret_cast<long*>(data)[0];
    if (data) XFree(data);
    return value;
  }

  Display* display_ = nullptr;
};

// A program started by a test, with its own environment; stopped (by its process id) and
// reaped when this goes.
class Program {
 public:
  Program(const std::vector<std::string>& argv,
          const std::vector<std::pair<std::string, std::string>>& env,
          const std::filesystem::path& output) {
    std::vector<std::string> entries;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      bool replaced = false;
      for (const auto& [name, value] : env) replaced |= entry.rfind(name + "=", 0) == 0;
      if (!replaced) entries.push_back(entry);
    }
    for (const auto& [name, value] : env)
      if (!value.empty()) entries.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& e : entries) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (std::string& a : args) argp.push_back(a.data());
    argp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    if (posix_spawn(&pid_, args[0].c_str(), &actions, nullptr, argp.data(), envp.data()) != 0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Program() {
    if (pid_ <= 0 || status_) return;
    kill(pid_, SIGTERM);
    if (!wait_exit(10s)) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  pid_t pid() const { return pid_; }
  bool started() const { return pid_ > 0; }
  bool running() {
    if (pid_ <= 0 || status_) return false;
    return !reap(WNOHANG);
  }
  // The exit code once it ended normally within `limit`; -1 for a signal; nothing when it still
  // runs.
  std::optional<int> wait_exit(std::chrono::milliseconds limit) {
    if (pid_ <= 0) return std::nullopt;
    if (!pump_until([&] { return status_ || reap(WNOHANG); }, limit)) return std::nullopt;
    return WIFEXITED(*status_) ? WEXITSTATUS(*status_) : -1;
  }

 private:
  bool reap(int flags) {
    int status = 0;
    if (waitpid(pid_, &status, flags) != pid_) return false;
    status_ = status;
    return true;
  }
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// The live processes running `program` (their executable is that file), found through /proc.
inline std::vector<pid_t> processes_of(const std::filesystem::path& program) {
  std::vector<pid_t> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code link_error;
    const std::filesystem::path exe =
        std::filesystem::read_symlink(entry.path() / "exe", link_error);
    if (link_error || exe != program) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    const size_t paren = line.rfind(')');
    if (paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] == 'Z') continue;
    found.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return found;
}

// The home and per-user folders of a real program a test starts.
struct UserFolders {
  std::filesystem::path home, config, data, cache, runtime;

  // Each under `home` by its own name ("config", "data", "cache", "runtime"), made, the runtime
  // folder private to the user as a desktop session's is.
  static UserFolders under(const std::filesystem::path& home) {
    UserFolders f{home, home / "config", home / "data", home / "cache", home / "runtime"};
    for (const auto* folder : {&f.config, &f.data, &f.cache, &f.runtime})
      std::filesystem::create_directories(*folder);
    std::filesystem::permissions(f.runtime, std::filesystem::perms::owner_all);
    return f;
  }
};

// Settings of a user past the onboarding who does not start the program at login, where a program
// with these folders reads them.
inline void write_onboarded_settings(const UserFolders& folders) {
  Settings settings = default_settings();
  settings.onboarded = true;
  settings.start_with_windows = false;
  testing::write_file(folders.config / "com.lurvik.velorin" / "settings.json",
                      write_settings_json(settings));
}

// The surroundings of a real program a test starts: `folders` for its home and per-user
// folders, and every address it might reach behind the refusing port at `proxy`, but for the
// hosts `direct` names (the no_proxy list).
inline std::vector<std::pair<std::string, std::string>> private_environment(
    const UserFolders& folders, const std::string& proxy, const std::string& direct = "") {
  return {{"HOME", folders.home.string()},
          {"XDG_CONFIG_HOME", folders.config.string()},
          {"XDG_DATA_HOME", folders.data.string()},
          {"XDG_CACHE_HOME", folders.cache.string()},
          {"XDG_RUNTIME_DIR", folders.runtime.string()},
          {"http_proxy", proxy},
          {"https_proxy", proxy},
          {"HTTP_PROXY", proxy},
          {"HTTPS_PROXY", proxy},
          {"all_proxy", proxy},
          {"no_proxy", direct},
          {"NO_PROXY", direct}};
}

// openbox for the test when no window manager runs; one that already runs is used as it is.
// Or the window manager that `argv` starts, and with `compositing` its own compositor, once no
// other runs.
class WindowManagerForTest {
 public:
  WindowManagerForTest() {
    if (!x_.get() || x_.window_manager_runs()) return;
    start({"/usr/bin/openbox", "--sm-disable"}, 10s);
  }
  WindowManagerForTest(const std::vector<std::string>& argv, bool compositing)
      : compositing_(compositing) {
    if (!x_.get()) return;
    // A manager stopped just before may still hold the root or its selections for a moment.
    if (!pump_until(
            [&] { return !x_.window_manager_runs() && !owned("WM_S") && !owned("_NET_WM_CM_S"); },
            30s))
      return;
    start(argv, 60s);
  }
  ~WindowManagerForTest() {
    if (!program_) return;
    program_.reset();
    // Leave the root as a server without a window manager has it.
    for (const char* name : {"_NET_ACTIVE_WINDOW", "_NET_SUPPORTING_WM_CHECK", "_NET_CLIENT_LIST",
                             "_NET_CLIENT_LIST_STACKING"})
      XDeleteProperty(x_.get(), x_.root(), XInternAtom(x_.get(), name, False));
    XSync(x_.get(), False);
  }
  WindowManagerForTest(const WindowManagerForTest&) = delete;
  WindowManagerForTest& operator=(const WindowManagerForTest&) = delete;
  bool ready() {
    return x_.get() && x_.window_manager_runs() && (!program_ || announced()) &&
           (!compositing_ || owned("_NET_WM_CM_S"));
  }

 private:
  // A manager stopped just before may still hold the root for a moment, and the new one then
  // gives up at once: it is started again.
  void start(const std::vector<std::string>& argv, std::chrono::seconds limit) {
    for (int attempt = 0; attempt < 5 && !ready(); ++attempt) {
      program_ = std::make_unique<Program>(argv, std::vector<std::pair<std::string, std::string>>{},
                                           "/dev/null");
      pump_until([&] { return ready() || !program_->running(); }, limit);
    }
  }

  // The screen's selection named `prefix` and the screen's number has an owner.
  bool owned(const std::string& prefix) {
    const std::string name = prefix + std::to_string(DefaultScreen(x_.get()));
    return XGetSelectionOwner(x_.get(), XInternAtom(x_.get(), name.c_str(), False)) != None;
  }

  // Ours manages windows once it announces itself on the root, a little later than it takes the
  // redirection.
  bool announced() {
    const Atom check = XInternAtom(x_.get(), "_NET_SUPPORTING_WM_CHECK", False);
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(x_.get(), x_.root(), check, 0, 1, False, XA_WINDOW, &type, &format, &items,
                       &after, &data);
    if (data) XFree(data);
    return items == 1;
  }

  XConnection x_;
  std::unique_ptr<Program> program_;
  bool compositing_ = false;
};

// A panel of the test's own along the top or the bottom of the screen: a dock window whose strut
// takes `thickness` pixels off that edge of the work area, as a taller taskbar or GNOME Shell's top
// bar does.
class Panel {
 public:
  enum class Edge { Top, Bottom };

  Panel(Edge edge, int thickness) {
    Display* d = x_.get();
    const int screen_width = DisplayWidth(d, DefaultScreen(d));
    const int screen_height = DisplayHeight(d, DefaultScreen(d));
    const int top = edge == Edge::Top ? 0 : screen_height - thickness;
    window_ = XCreateSimpleWindow(d, x_.root(), 0, top, screen_width, thickness, 0, 0, 0x9aa3b5);
    const Atom type = XInternAtom(d, "_NET_WM_WINDOW_TYPE", False);
    const Atom dock = XInternAtom(d, "_NET_WM_WINDOW_TYPE_DOCK", False);
    XChangeProperty(d, window_, type, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&dock), 1);
    // left, right, top, bottom, then the start and end of each along its edge.
    long strut[12] = {};
    if (edge == Edge::Top) {
      strut[2] = thickness;
      strut[9] = screen_width - 1;
    } else {
      strut[3] = thickness;
      strut[11] = screen_width - 1;
    }
    XChangeProperty(d, window_, XInternAtom(d, "_NET_WM_STRUT_PARTIAL", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(strut), 12);
    XChangeProperty(d, window_, XInternAtom(d, "_NET_WM_STRUT", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(strut), 4);
    // Where it was put, not where the window manager would place a new window.
    XSizeHints hints{};
    hints.flags = USPosition | PPosition;
    hints.x = 0;
    hints.y = top;
    XSetWMNormalHints(d, window_, &hints);
    XMapWindow(d, window_);
    XSync(d, False);
    work_area_top_ = edge == Edge::Top ? thickness : 0;
    work_area_height_ = screen_height - thickness;
  }
  ~Panel() {
    XDestroyWindow(x_.get(), window_);
    XSync(x_.get(), False);
  }
  Panel(const Panel&) = delete;
  Panel& operator=(const Panel&) = delete;

  // The window manager took the panel into the work area it announces.
  bool in_work_area() {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(x_.get(), x_.root(), XInternAtom(x_.get(), "_NET_WORKAREA", False), 0, 4,
                       False, XA_CARDINAL, &type, &format, &items, &after, &data);
    const long* area = reinterpret_cast<long*>(data);
    const bool taken =
        data && items == 4 && area[1] == work_area_top_ && area[3] == work_area_height_;
    if (data) XFree(data);
    return taken;
  }
  // It is on the screen.
  bool shown() {
    XWindowAttributes a{};
    return XGetWindowAttributes(x_.get(), window_, &a) && a.map_state == IsViewable;
  }
  int work_area_height() const { return work_area_height_; }

 private:
  XConnection x_;
  Window window_ = 0;
  int work_area_top_ = 0;
  int work_area_height_ = 0;
};

// ---- the keyring and artifacts ---------------------------------------------------------------

// What `secret-tool lookup` prints for the program's credential `target`, when it finds one.
inline std::optional<std::string> keyring_lookup(const std::string& target) {
  const std::string command = "secret-tool lookup target '" + target + "' user Velorin 2>/dev/null";
  FILE* out = popen(command.c_str(), "r");
  if (!out) return std::nullopt;
  std::string value;
  char buffer[256];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, out)) > 0;) value.append(buffer, n);
  return pclose(out) == 0 ? std::optional<std::string>(value) : std::nullopt;
}

// Stores `secret` as the program's credential `target`, as the program itself would.
inline bool keyring_store(const std::string& target, const std::string& secret) {
  const std::string command =
      "secret-tool store --label=Velorin xdg:schema com.lurvik.velorin "
      "target '" +
      target + "' user Velorin 2>/dev/null";
  FILE* in = popen(command.c_str(), "w");
  if (!in) return false;
  fwrite(secret.data(), 1, secret.size(), in);
  return pclose(in) == 0;
}

inline void keyring_clear(const std::string& target) {
  const std::string command = "secret-tool clear target '" + target + "' user Velorin 2>/dev/null";
  (void)std::system(command.c_str());
}

inline std::filesystem::path artifacts_dir() {
  const char* dir = std::getenv("VELORIN_ARTIFACTS");
  std::filesystem::path path = dir && *dir ? dir : "artifacts";
  std::filesystem::create_directories(path);
  return path;
}

// The whole screen, kept as `name`.png among the artifacts.
inline bool save_screenshot(const std::string& name) {
  const std::filesystem::path path = artifacts_dir() / (name + ".png");
  return std::system(("import -window root '" + path.string() + "'").c_str()) == 0;
}

}  // namespace velorin::e2e
