#include "platform/linux/x11_foreground.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "platform/system_clock.h"
#include "support/x11_fixture.h"

namespace velorin {
namespace {

using testing::TestDisplay;
using testing::wait_for_x;
using testing::WindowManager;

std::string host_name() {
  char name[HOST_NAME_MAX + 1] = {};
  gethostname(name, sizeof(name) - 1);
  return name;
}

class X11ForegroundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
    ASSERT_NE(x.get(), nullptr);
  }
  // A window that names this process, as toolkits do.
  Window our_window(int x_pos = 100) {
    Window w = x.create_window(x_pos, 100);
    x.set_cardinal(w, "_NET_WM_PID", static_cast<unsigned long>(getpid()));
    x.set_machine(w, host_name());
    return w;
  }
  bool becomes_current(Window w) {
    return wait_for_x(x.get(), [&] { return foreground.current() == w; });
  }

  TestDisplay x;
  X11Foreground foreground;
};

TEST_F(X11ForegroundTest, ActivatedWindowIsCurrentAndBelongsToUs) {
  WindowManager wm;
  ASSERT_TRUE(wm.running()) << "openbox did not start";
  Window a = our_window(100), b = our_window(400);
  x.map_and_wait(a);
  x.map_and_wait(b);

  foreground.activate(a);
  ASSERT_TRUE(becomes_current(a));
  foreground.activate(b);
  ASSERT_TRUE(becomes_current(b));

  auto process = foreground.process_of(b);
  ASSERT_TRUE(process);
  EXPECT_EQ(process->pid, getpid());
  EXPECT_TRUE(process->ours);
  EXPECT_FALSE(process->elevated);
  EXPECT_FALSE(foreground.is_shell_window(b));
}

TEST_F(X11ForegroundTest, MinimisedWindowIsSeenAndActivationRestoresIt) {
  WindowManager wm;
  ASSERT_TRUE(wm.running()) << "openbox did not start";
  Window a = our_window(), b = our_window(300);
  x.map_and_wait(a);
  x.map_and_wait(b);
  EXPECT_FALSE(foreground.is_minimized(a));

  XIconifyWindow(x.get(), a, DefaultScreen(x.get()));
  XSync(x.get(), False);
  ASSERT_TRUE(wait_for_x(x.get(), [&] { return foreground.is_minimized(a); }));

  foreground.activate(a);
  ASSERT_TRUE(becomes_current(a));
  EXPECT_TRUE(wait_for_x(x.get(), [&] { return !foreground.is_minimized(a); }));
}

// The focus given where the window stands: the window above it stays above it.
TEST_F(X11ForegroundTest, AWindowGivenTheFocusIsNotRaised) {
  WindowManager wm;
  ASSERT_TRUE(wm.running()) << "openbox did not start";
  // The window manager stacks and focuses each window as it comes.
  const Window below = our_window(100);
  x.map_and_wait(below);
  const Window above = our_window(150);
  x.map_and_wait(above);
  ASSERT_TRUE(becomes_current(above));
  const auto stacking = [&] {
    std::vector<Window> order;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(x.get(), x.root(), x.atom("_NET_CLIENT_LIST_STACKING"), 0, 1024, False,
                           XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
        data) {
      const auto* windows = reinterpret_cast<const unsigned long*>(data);
      for (unsigned long i = 0; i < count; ++i)
        if (windows[i] == below || windows[i] == above) order.push_back(windows[i]);
      XFree(data);
    }
    return order;
  };
  ASSERT_EQ(stacking(), (std::vector<Window>{below, above}));

  EXPECT_TRUE(foreground.give_focus(below));
  ASSERT_TRUE(becomes_current(below));
  Window focus = None;
  int revert = 0;
  XGetInputFocus(x.get(), &focus, &revert);
  EXPECT_EQ(focus, below);
  EXPECT_EQ(stacking(), (std::vector<Window>{below, above})) << "the window was raised";

  // Neither a window off the screen nor one that takes no input and no focus message.
  Window hidden = our_window();
  EXPECT_FALSE(foreground.give_focus(hidden));
  Window no_input = our_window(200);
  XWMHints hints{};
  hints.flags = InputHint;
  hints.input = False;
  XSetWMHints(x.get(), no_input, &hints);
  x.map_and_wait(no_input);
  EXPECT_FALSE(foreground.give_focus(no_input));
  EXPECT_FALSE(foreground.give_focus(0));
}

TEST_F(X11ForegroundTest, WithoutWindowManagerTheFocusedTopLevelIsCurrent) {
  // What a window manager that went away may leave behind: names of windows that are gone.
  Window gone = x.create_window();
  XDestroyWindow(x.get(), gone);
  for (const char* name : {"_NET_ACTIVE_WINDOW", "_NET_SUPPORTING_WM_CHECK"})
    XChangeProperty(x.get(), x.root(), x.atom(name), XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&gone), 1);
  Window top = our_window();
  XSetWindowAttributes attrs{};
  Window child = XCreateWindow(x.get(), top, 10, 10, 50, 50, 0, CopyFromParent, InputOutput,
                               CopyFromParent, 0, &attrs);
  XMapWindow(x.get(), child);
  x.map_and_wait(top);

  EXPECT_TRUE(foreground.activate(top));
  EXPECT_EQ(foreground.current(), top);

  XSetInputFocus(x.get(), child, RevertToParent, CurrentTime);
  XSync(x.get(), False);
  EXPECT_EQ(foreground.current(), top);

  // A withdrawn window is not mapped behind its program's back.
  Window hidden = our_window();
  EXPECT_FALSE(foreground.activate(hidden));
  XWindowAttributes a{};
  XGetWindowAttributes(x.get(), hidden, &a);
  EXPECT_EQ(a.map_state, IsUnmapped);

  XSetInputFocus(x.get(), PointerRoot, RevertToPointerRoot, CurrentTime);
  XSync(x.get(), False);
  EXPECT_EQ(foreground.current(), 0u);
}

// A window made by another program of this user: xmessage, found by its instance name.
class ForeignWindow {
 public:
  explicit ForeignWindow(Display* display) {
    char arg0[] = "xmessage";
    char arg1[] = "-name";
    char arg2[] = "velorin-foreign";
    char arg3[] = "foreign";
    char* argv[] = {arg0, arg1, arg2, arg3, nullptr};
    if (posix_spawnp(&pid_, "xmessage", nullptr, nullptr, argv, environ) != 0) pid_ = 0;
    if (pid_ == 0) return;
    // xmessage names its shell window's class; it is there once it has been mapped.
    wait_for_x(display, [&] { return (window_ = find(display, DefaultRootWindow(display))) != 0; });
  }
  ~ForeignWindow() {
    if (pid_ == 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  ForeignWindow(const ForeignWindow&) = delete;
  ForeignWindow& operator=(const ForeignWindow&) = delete;
  pid_t pid() const { return pid_; }
  Window window() const { return window_; }

 private:
  static Window find(Display* display, Window parent) {
    Window root = None, up = None;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, parent, &root, &up, &children, &count)) return 0;
    Window found = 0;
    for (unsigned i = 0; i < count && !found; ++i) {
      XClassHint hint{};
      if (XGetClassHint(display, children[i], &hint)) {
        if (hint.res_name && std::string(hint.res_name) == "velorin-foreign") found = children[i];
        XFree(hint.res_name);
        XFree(hint.res_class);
      }
      // Under a window manager the shell window sits in a frame.
      if (!found) found = find(display, children[i]);
    }
    if (children) XFree(children);
    return found;
  }
  pid_t pid_ = 0;
  Window window_ = 0;
};

TEST_F(X11ForegroundTest, ProcessOfAWindowIsTheServersClientNotWhatTheWindowClaims) {
  ASSERT_TRUE(testing::have_program("xmessage"));
  ForeignWindow foreign(x.get());
  ASSERT_NE(foreign.window(), 0u) << "xmessage showed no window";
  const auto self = static_cast<unsigned long>(getpid());
  const auto other = static_cast<unsigned long>(foreign.pid());
  // A pid of a sandbox's own namespace names no process here, or another one.
  constexpr unsigned long kNoSuchProcess = 2'000'000'000ul;
  struct Case {
    const char* what;
    bool foreign;
    std::optional<unsigned long> claimed;
    std::string machine;
    unsigned long pid;
    bool ours;
  };
  const Case cases[] = {
      {"ours, naming itself", false, self, host_name(), self, true},
      {"ours, naming a process that does not exist", false, kNoSuchProcess, host_name(), self,
       true},
      {"ours, naming pid 1", false, 1ul, host_name(), self, true},
      {"ours, naming another machine", false, self, "elsewhere.invalid", self, true},
      {"ours, naming nothing", false, std::nullopt, host_name(), self, true},
      {"another program's, claiming to be ours", true, self, host_name(), other, false},
      {"another program's, naming a process that does not exist", true, kNoSuchProcess, host_name(),
       other, false},
      {"another program's, naming pid 1", true, 1ul, host_name(), other, false},
      {"another program's, naming nothing", true, std::nullopt, host_name(), other, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Any client may write another's properties, as a sandbox's own toolkit writes its pid.
    Window w = c.foreign ? foreign.window() : x.create_window();
    if (c.claimed)
      x.set_cardinal(w, "_NET_WM_PID", *c.claimed);
    else
      XDeleteProperty(x.get(), w, x.atom("_NET_WM_PID"));
    x.set_machine(w, c.machine);
    XSync(x.get(), False);
    auto process = foreground.process_of(w);
    ASSERT_TRUE(process);
    EXPECT_EQ(process->pid, static_cast<int64_t>(c.pid));
    EXPECT_EQ(process->ours, c.ours);
    // Every process here runs as this user.
    EXPECT_FALSE(process->elevated);
  }
}

TEST_F(X11ForegroundTest, DocksPanelsAndTheDesktopAreShellWindows) {
  struct Case {
    const char* type;  // nullptr: no window type
    bool shell;
  };
  const Case cases[] = {{"_NET_WM_WINDOW_TYPE_DOCK", true},
                        {"_NET_WM_WINDOW_TYPE_DESKTOP", true},
                        {"_NET_WM_WINDOW_TYPE_NORMAL", false},
                        {"_NET_WM_WINDOW_TYPE_DIALOG", false},
                        {nullptr, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type ? c.type : "none");
    Window w = x.create_window();
    if (c.type) x.set_atom(w, "_NET_WM_WINDOW_TYPE", c.type);
    XSync(x.get(), False);
    EXPECT_EQ(foreground.is_shell_window(w), c.shell);
  }
  EXPECT_TRUE(foreground.is_shell_window(x.root()));
  EXPECT_FALSE(foreground.is_shell_window(0));
}

// Waits for a change on a thread of its own, as the tracker does.
class ChangeWait {
 public:
  ChangeWait(X11Foreground& foreground, Duration poll)
      : result_(std::async(std::launch::async, [this, &foreground, poll] {
          return foreground.wait_for_change(clock_, poll, stop_.get_token());
        })) {}
  ~ChangeWait() {
    stop_.request_stop();
    if (result_.valid()) result_.wait();
  }
  void stop() { stop_.request_stop(); }
  // The wait's answer, or nothing when it has not returned within a generous limit.
  std::optional<bool> result() {
    if (result_.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
      return std::nullopt;
    return result_.get();
  }

 private:
  SystemClock clock_;
  std::stop_source stop_;
  std::future<bool> result_;
};

constexpr auto kNeverPolls = std::chrono::hours(1);

// The first wait begins the watch and returns at once: a change before it would not be told.
void begin_watch(X11Foreground& foreground) {
  ChangeWait first(foreground, kNeverPolls);
  ASSERT_EQ(first.result(), std::optional<bool>(true));
}

TEST_F(X11ForegroundTest, ActivationWakesTheWaitWhileAWindowManagerRuns) {
  WindowManager wm;
  ASSERT_TRUE(wm.running()) << "openbox did not start";
  Window a = our_window(100), b = our_window(400);
  x.map_and_wait(a);
  x.map_and_wait(b);
  foreground.activate(a);
  ASSERT_TRUE(becomes_current(a));
  begin_watch(foreground);

  // With a period of an hour, only the window manager's notice can end the wait.
  for (Window next : {b, a}) {
    ChangeWait wait(foreground, kNeverPolls);
    foreground.activate(next);
    EXPECT_EQ(wait.result(), std::optional<bool>(true));
    EXPECT_TRUE(becomes_current(next));
  }

  // openbox may set _NET_ACTIVE_WINDOW once more after the change a wait ended on, and a wait
  // stopped at once still tells of a change it reads before the stop. Once none is left, a stop
  // ends the wait with no change.
  std::optional<bool> idle_result;
  for (int i = 0; i < 5 && idle_result != std::optional<bool>(false); ++i) {
    ChangeWait idle(foreground, kNeverPolls);
    idle.stop();
    idle_result = idle.result();
    ASSERT_TRUE(idle_result.has_value()) << "a stopped wait did not return";
  }
  EXPECT_EQ(idle_result, std::optional<bool>(false));
  // The window manager may still be settling the focus it was asked to give.
  EXPECT_TRUE(becomes_current(a));
}

TEST_F(X11ForegroundTest, AWindowManagerThatEndsIsAChangeAndThenTheFocusIsPolled) {
  std::optional<WindowManager> wm;
  wm.emplace();
  ASSERT_TRUE(wm->running()) << "openbox did not start";
  begin_watch(foreground);
  {
    ChangeWait wait(foreground, kNeverPolls);
    wm.reset();
    EXPECT_EQ(wait.result(), std::optional<bool>(true));
  }
  // Nothing tells of changes now: each wait ends after its period.
  Window top = our_window();
  x.map_and_wait(top);
  ASSERT_TRUE(foreground.activate(top));
  {
    ChangeWait wait(foreground, std::chrono::milliseconds(20));
    EXPECT_EQ(wait.result(), std::optional<bool>(true));
  }
  EXPECT_EQ(foreground.current(), top);
  XSetInputFocus(x.get(), PointerRoot, RevertToPointerRoot, CurrentTime);
  XSync(x.get(), False);
  EXPECT_EQ(foreground.current(), 0u);

  // A window manager that comes back is noticed as well.
  {
    ChangeWait wait(foreground, kNeverPolls);
    WindowManager again;
    ASSERT_TRUE(again.running()) << "openbox did not start";
    EXPECT_EQ(wait.result(), std::optional<bool>(true));
  }
}

// The watch learns of a window manager's end only once it reads the events that tell of it;
// until then what it knows is out of date, and an activation that finds no window manager running
// must not judge its outcome by it.
TEST_F(X11ForegroundTest, AnActivationJustAfterTheWindowManagerEndsIsJudgedWithoutIt) {
  std::optional<WindowManager> wm;
  wm.emplace();
  ASSERT_TRUE(wm->running()) << "openbox did not start";
  begin_watch(foreground);  // the watch has seen the window manager run
  wm.reset();               // and no wait has read of its end
  Window top = our_window();
  x.map_and_wait(top);
  EXPECT_TRUE(foreground.activate(top));
}

TEST_F(X11ForegroundTest, ClosedWindowGivesNothingAndDoesNotEndTheProgram) {
  Window w = our_window();
  XSync(x.get(), False);
  XDestroyWindow(x.get(), w);
  XSync(x.get(), False);
  EXPECT_FALSE(foreground.process_of(w));
  EXPECT_FALSE(foreground.is_shell_window(w));
  EXPECT_FALSE(foreground.is_minimized(w));
  EXPECT_FALSE(foreground.activate(w));
}

}  // namespace
}  // namespace velorin
