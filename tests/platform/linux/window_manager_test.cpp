// The windows under a real window manager (openbox, started here): bringing a window to the
// front with the focus, focus events, and the built-in move and maximise a page asks for.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/linux/main_loop.h"
#include "platform/linux/webview_host.h"
#include "support/gtk_test_support.h"

// Last: Xlib's macros would break the headers above.
#include <X11/Xatom.h>
#include <gdk/gdkx.h>
#undef Status

namespace velorin::linux_desktop {
namespace {

using test_support::Child;
using test_support::ensure_gtk;
using test_support::pump_pending;
using test_support::pump_until;
using test_support::run_js;
using test_support::wait_for_page;
using ::testing::Contains;

// Every failure gives 0: no such property, a property of another type, an empty one, or a window
// already destroyed. No real window has id 0, so callers can compare the result with an id
// directly.
Window window_property(Window window, const char* name) {
  GdkDisplay* gdk_display = gdk_display_get_default();
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_display);
  Atom atom = XInternAtom(display, name, False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  Window value = 0;
  gdk_x11_display_error_trap_push(gdk_display);  // the window may be gone
  // Asks for one 32-bit item from the start, so a longer list yields its first entry. Xlib hands
  // format 32 items over as longs, the size of a Window, which is why the cast below holds on
  // 64-bit systems too.
  if (XGetWindowProperty(display, window, atom, 0, 1, False, XA_WINDOW, &type, &format, &count,
                         &after, &data) == 0 &&
      data && count == 1 && format == 32)
    value = *reinterpret_cast<Window*>(data);
  gdk_x11_display_error_trap_pop_ignored(gdk_display);
  // Freed outside the check, because Xlib can return a buffer even for an answer that is turned
  // down.
  if (data) XFree(data);
  return value;
}

Window root_window_property(const char* name) {
  return window_property(DefaultRootWindow(GDK_DISPLAY_XDISPLAY(gdk_display_get_default())), name);
}

// A window manager runs when the root's check window exists and names itself (a manager that
// was killed leaves the root's property behind).
bool window_manager_runs() {
  const Window check = root_window_property("_NET_SUPPORTING_WM_CHECK");
  // The test for 0 matters: without it a root with no such property would compare 0 with the 0 of
  // a failed read and count as a running manager.
  return check != 0 && window_property(check, "_NET_SUPPORTING_WM_CHECK") == check;
}

// Presses, moves and releases the pointer as a user would.
void xdotool(const std::vector<std::string>& args) {
  // The pointers borrow from args, and the list must end in a null for the spawn call.
  std::vector<const char*> argv{"xdotool"};
  for (const auto& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  gint status = -1;
  // Blocks until xdotool has exited, so successive calls keep their order. No GTK events are
  // handled meanwhile; the caller has to pump afterwards to see the effect.
  ASSERT_TRUE(g_spawn_sync(nullptr, const_cast<char**>(argv.data()), nullptr, G_SPAWN_SEARCH_PATH,
                           nullptr, nullptr, nullptr, nullptr, &status, nullptr));
  ASSERT_EQ(status, 0);
}

// One openbox, main loop and host serve the whole suite, while each test gets a fresh fixture with
// empty records and opens its own windows.
class WindowManagerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ensure_gtk();
    ASSERT_FALSE(window_manager_runs()) << "another window manager runs on this display";
    wm_ = new Child({"openbox", "--sm-disable"}, {}, "", true);
    ASSERT_TRUE(pump_until(window_manager_runs)) << "openbox did not start";
    // It announces itself before it manages new windows: wait until it gives one the focus.
    GtkWidget* probe = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_show(probe);
    // Asks again on every round, since a request made before openbox listens is lost. Each one
    // carries the current server time, because a manager may refuse the focus to an old timestamp.
    const bool ready = pump_until([&] {
      GdkWindow* window = gtk_widget_get_window(probe);
      if (root_window_property("_NET_ACTIVE_WINDOW") == GDK_WINDOW_XID(window)) return true;
      gtk_window_present_with_time(GTK_WINDOW(probe), gdk_x11_get_server_time(window));
      return false;
    });
    // Destroyed before the assertion, so the probe does not stay behind when openbox was not
    // ready.
    gtk_widget_destroy(probe);
    ASSERT_TRUE(ready) << "openbox does not give windows the focus";
    loop_ = new GtkMainLoop();
    host_ = new WebViewHost(*loop_);
  }
  static void TearDownTestSuite() {
    // The host goes before the loop it was built on, and openbox goes last. Null pointers are fine
    // here if the setup stopped early.
    delete host_;
    host_ = nullptr;
    delete loop_;
    loop_ = nullptr;
    delete wm_;  // ends openbox
    wm_ = nullptr;
    pump_pending();
  }

  void SetUp() override {
    host_->set_request_handler([](const AppRequest&) {
      return AppResponse{200,
                         {{"Content-Type", "text/html; charset=utf-8"}},
                         "<!doctype html><html><body style=\"margin:0\">"
                         "<div id=\"bar\" style=\"height:60px;background:#345\"></div>"
                         "</body></html>"};
    });
    // The host outlives the test, and this handler and the guard below capture the fixture, so
    // TearDown must replace both.
    host_->set_event_handler([this](const std::string& label, WindowEvent& event) {
      if (event.kind == WindowEventKind::Focused) focus_.push_back("in " + label);
      if (event.kind == WindowEventKind::Unfocused) focus_.push_back("out " + label);
    });
    // Records the name of the built-in and allows it, so the move or maximise really happens.
    host_->set_builtin_guard([this](const std::string&, const std::string&, const std::string& c) {
      builtins_.push_back(c);
      return ok();
    });
  }
  void TearDown() override {
    // A test that opens a window under another label must add it here, or the window stays for the
    // next test.
    for (const char* label : {"result", "settings", "menu"})
      if (host_->exists(label)) (void)host_->destroy(label);
    host_->set_event_handler({});
    host_->set_builtin_guard({});
    pump_pending();
  }

  WebKitWebView* open(const std::string& label, bool visible, Position at) {
    WindowSpec s;
    s.label = label;
    s.url = "index.html?view=" + label;
    s.title = "Velorin";
    s.width = 400;
    s.height = 300;
    s.resizable = true;
    s.visible = visible;
    EXPECT_TRUE(host_->create(s));
    EXPECT_TRUE(host_->set_outer_position(label, at));
    WebKitWebView* view = host_->web_view(label);
    // Failures here do not stop the test, so callers check the returned view for null themselves.
    EXPECT_TRUE(view && wait_for_page(view));
    return view;
  }

  Window active() const { return root_window_property("_NET_ACTIVE_WINDOW"); }
  Window xid(const std::string& label) const {
    return static_cast<Window>(host_->native_handle(label).value());
  }

  static inline Child* wm_ = nullptr;
  static inline GtkMainLoop* loop_ = nullptr;
  static inline WebViewHost* host_ = nullptr;
  std::vector<std::string> focus_;
  std::vector<std::string> builtins_;
};

TEST_F(WindowManagerTest, FocusBringsAHiddenWindowToTheFrontWithTheKeyboard) {
  ASSERT_NE(open("settings", true, {100, 100}), nullptr);
  ASSERT_TRUE(pump_until([&] { return active() == xid("settings"); }))
      << active() << " " << xid("settings");
  ASSERT_NE(open("result", false, {600, 200}), nullptr);
  EXPECT_FALSE(host_->is_visible("result").value());

  ASSERT_TRUE(host_->focus("result"));
  EXPECT_TRUE(host_->is_visible("result").value());
  ASSERT_TRUE(pump_until([&] { return active() == xid("result"); }));
  // The root property and the focus event arrive separately, so each has its own wait.
  ASSERT_TRUE(pump_until([&] { return !focus_.empty() && focus_.back() == "in result"; }))
      << ::testing::PrintToString(focus_);
  EXPECT_THAT(focus_, Contains("out settings"));

  // And back, while the other one stays on screen.
  ASSERT_TRUE(host_->focus("settings"));
  ASSERT_TRUE(pump_until([&] { return active() == xid("settings"); }));
  ASSERT_TRUE(pump_until([&] { return focus_.back() == "in settings"; }));
}

TEST_F(WindowManagerTest, APageMovesAndMaximisesItsWindow) {
  WebKitWebView* view = open("result", true, {200, 200});
  ASSERT_NE(view, nullptr);
  // The drag below is reckoned from this corner, so the placement must have settled first.
  ASSERT_TRUE(pump_until([&] {
    auto p = host_->outer_position("result");
    return active() == xid("result") && p && p->x == 200 && p->y == 200;
  }));
  ASSERT_TRUE(run_js(view,
                     "document.getElementById('bar').addEventListener('mousedown', e => {"
                     "  if (e.button !== 0) return;"
                     "  if (e.detail === 2) window.__VELORIN__.toggleMaximize();"
                     "  else window.__VELORIN__.startDragging(); });"
                     "return true;"));

  // Press on the page's header, drag, let go: the window follows the pointer.
  xdotool({"mousemove", "250", "220"});
  // The pointer is 50 right of and 20 below the window's corner, within the 60-pixel bar.
  xdotool({"mousedown", "1"});
  ASSERT_TRUE(pump_until([&] { return builtins_.size() == 1; }));
  EXPECT_EQ(builtins_[0], kBuiltinStartDragging);
  // The window manager takes the pointer over some moments after it is asked: move in steps.
  for (int step = 1; step <= 10; ++step)
    xdotool({"mousemove", std::to_string(250 + 30 * step), std::to_string(220 + 20 * step)});
  xdotool({"mouseup", "1"});
  // The pointer went from 250,220 to 550,420, a shift of 300,200, which takes the corner from
  // 200,200 to 500,400.
  EXPECT_TRUE(pump_until([&] {
    auto p = host_->outer_position("result");
    return p && p->x == 500 && p->y == 400;
  })) << host_->outer_position("result")->x
      << "," << host_->outer_position("result")->y;

  // A double press there maximises it.
  xdotool({"mousemove", "600", "430"});
  // The first press has detail 1 and starts another drag; the second has detail 2 and maximises.
  // That is why the records are searched for the toggle, not compared whole.
  xdotool({"click", "--repeat", "2", "--delay", "50", "1"});
  EXPECT_TRUE(pump_until([&] {
    return gtk_window_is_maximized(GTK_WINDOW(host_->gtk_window("result")));
  })) << ::testing::PrintToString(builtins_);
  EXPECT_THAT(builtins_, Contains(std::string(kBuiltinToggleMaximize)));
}

}  // namespace
}  // namespace velorin::linux_desktop
