// The real windows and web views under X11: pages served through the request handler, the
// command bridge, events, built-in commands and the navigation guard; and under a real window
// manager, the focus and the built-in move and maximise.
#include "platform/linux/webview_host.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/linux/main_loop.h"
#include "platform/linux/webview_origin.h"
#include "support/gtk_test_support.h"
#include "support/window_spec.h"

// Last: Xlib's macros would break the headers above.
#include <X11/Xatom.h>
#include <gdk/gdkx.h>
#undef Status

namespace velorin::linux_desktop {
namespace {

using test_support::Child;
using test_support::ensure_gtk;
using test_support::listed_accessibly;
using test_support::pump_pending;
using test_support::pump_until;
using test_support::run_js;
using test_support::unlisted_beside_a_shown_window;
using test_support::wait_for_page;
using ::testing::Contains;
using ::testing::ElementsAre;

// Builds a Content-Security-Policy source for one inline script: the SHA-256 of its text, in
// base64, inside quotes that are part of the syntax. The browser hashes exactly the bytes between
// the script tags, so one added space or newline in the page would make the hash stop matching.
std::string script_hash(const std::string& script) {
  GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(sum, reinterpret_cast<const guchar*>(script.data()),
                    static_cast<gssize>(script.size()));
  guint8 digest[32];
  // Goes in as the room in digest and comes back as the number of bytes written, which is what the
  // encoder is given.
  gsize length = sizeof digest;
  g_checksum_get_digest(sum, digest, &length);
  g_checksum_free(sum);
  gchar* base64 = g_base64_encode(digest, length);
  std::string out = std::string("'sha256-") + base64 + "'";
  g_free(base64);
  return out;
}

// Goes into the page and into its policy from this one constant, so the two cannot drift apart.
const std::string kHashedScript = "window.hashedRan = true;";

// Makes an HTML answer for the request handler. Without a csp no policy header is sent at all,
// which the navigation test relies on to leave the host's guard as the one thing in the way.
AppResponse html(std::string body, std::optional<std::string> csp = std::nullopt) {
  AppResponse r;
  r.headers = {{"Content-Type", "text/html; charset=utf-8"},
               {"Access-Control-Allow-Origin", kAppOrigin}};
  if (csp) r.headers.emplace_back("Content-Security-Policy", *csp);
  r.body = std::move(body);
  return r;
}

// Text with everything that breaks script or markup built by pasting.
const json kAwkwardPayload = {
    {"runId", 42},
    {"chunk",
     "\"double\" 'single' `tick` ${x} </script><script>window.pwned = 1</script> \\ back\n"
     "line \u2028 sep \xc4\x85\xc4\x8d\xc4\x99 \xf0\x9f\x99\x82"},
    {"nested", {{"empty", nullptr}, {"list", {1, 2.5, "three"}}}},
};

// What the window manager is told: a window whose minimum and maximum size differ.
bool user_resizable(NativeWindow window) {
  // Reads the hints back from the X server rather than asking GTK. A window fixed at 430 x 250 has
  // equal minimum and maximum and gives false; one with only a minimum of 320 x 150 has no
  // PMaxSize flag and gives true. The hints start zeroed, so a window without any also counts as
  // resizable.
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  XSizeHints hints{};
  long supplied = 0;
  XGetWMNormalHints(display, static_cast<Window>(window), &hints, &supplied);
  const bool has_min = hints.flags & PMinSize, has_max = hints.flags & PMaxSize;
  return !(has_min && has_max && hints.min_width == hints.max_width &&
           hints.min_height == hints.max_height);
}

// One window event as the handler saw it. The equality lets tests compare whole sequences and
// count occurrences.
struct SeenEvent {
  std::string label;
  WindowEventKind kind;
  bool operator==(const SeenEvent&) const = default;
};

// The colour of one pixel of a window on screen; -1s when it cannot be read.
std::tuple<int, int, int> pixel_of(GtkWidget* window, int x, int y) {
  // A widget has no GdkWindow before it is realised, which is one of the cases that give -1s.
  // Callers poll, so an early unreadable pixel simply means another try.
  GdkWindow* gdk_window = gtk_widget_get_window(window);
  GdkPixbuf* pixel = gdk_window ? gdk_pixbuf_get_from_window(gdk_window, x, y, 1, 1) : nullptr;
  if (!pixel) return {-1, -1, -1};
  const guchar* rgb = gdk_pixbuf_read_pixels(pixel);
  // The channels are copied out before the pixbuf that owns them is released.
  std::tuple<int, int, int> out{rgb[0], rgb[1], rgb[2]};
  g_object_unref(pixel);
  return out;
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SeenEvent. The kind appears in failure messages as its number.
void PrintTo(const SeenEvent& e, std::ostream* out) {
  *out << e.label << ":" << static_cast<int>(e.kind);
}

// One question to the guard: which window, from which origin, for which built-in. Recorded whether
// or not it is then refused.
struct GuardCall {
  std::string label, origin, command;
  bool operator==(const GuardCall&) const = default;
};

// Runs the tests against one loop and one host that live for the whole suite, as the program has
// them, while the recorders and pages are fresh for each test because GoogleTest makes a new
// fixture object every time. The handlers set in SetUp join the two: they write into this object,
// so TearDown must detach them before it goes. open() and eval() are the usual way in.
class WebViewHostTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ensure_gtk();
    // The loop comes first because the host is built on a reference to it, and goes last for the
    // same reason.
    loop_ = new GtkMainLoop();
    host_ = new WebViewHost(*loop_);
  }
  static void TearDownTestSuite() {
    delete host_;
    host_ = nullptr;
    // Work the host left queued runs now, while the loop object still exists.
    pump_pending();
    delete loop_;
    loop_ = nullptr;
  }

  void SetUp() override {
    // The page carries three scripts to try the policy: one from the app's own origin, one inline
    // without permission and one inline allowed by its hash. Each leaves a flag on window when it
    // runs.
    pages_["/index.html"] = html(
        "<!doctype html><html><head><meta charset=\"utf-8\"><title>t</title>"
        "<script src=\"/app.js\"></script>"
        "<script>window.inlineRan = true;</script>"
        "<script>" +
            kHashedScript +
            "</script>"
            "</head><body><p>Velorin \xc4\x85</p></body></html>",
        "default-src 'self'; script-src 'self' " + script_hash(kHashedScript));
    pages_["/app.js"] = AppResponse{
        200, {{"Content-Type", "text/javascript; charset=utf-8"}}, "window.appRan = true;"};
    pages_["/plain.html"] =
        html("<!doctype html><html><head><meta charset=\"utf-8\"></head><body>plain</body></html>");
    pages_["/frame.html"] = html("<!doctype html><p>frame</p>");

    // Serves from pages_ by path alone; the query is recorded but plays no part in the lookup. A
    // path not in the map gets a 404, and pages a test adds later are found because the lookup
    // happens at each request.
    host().set_request_handler([this](const AppRequest& request) {
      requests_.push_back(request);
      auto it = pages_.find(request.path);
      if (it == pages_.end()) return AppResponse{404, {{"Content-Type", "text/plain"}}, "none"};
      return it->second;
    });
    // The event comes by reference so that the handler can answer through it: setting
    // prevent_close keeps the window open. Windows outside keep_open_ are left to close.
    host().set_event_handler([this](const std::string& label, WindowEvent& event) {
      events_.push_back({label, event.kind});
      if (event.kind == WindowEventKind::CloseRequested && keep_open_.count(label))
        event.prevent_close = true;
    });
    host().set_command_handler([this](CommandCall call) { on_command(std::move(call)); });
    host().set_builtin_guard(
        [this](const std::string& label, const std::string& origin, const std::string& command) {
          // Recorded before the decision, so refused questions show up in guard_calls_ too.
          guard_calls_.push_back({label, origin, command});
          if (refused_.count(command)) return Status<>(fail("refused: " + command));
          return ok();
        });
  }

  // The order matters. Workers are joined first because they may still be replying, held calls are
  // let go next, and then the windows are destroyed with the handlers still in place. Only after
  // that are the handlers detached, since they capture this object, and the final pump runs what
  // is left before the next test starts.
  void TearDown() override {
    for (auto& t : threads_) t.join();
    held_.clear();
    for (const auto& label : labels_)
      if (host().exists(label)) (void)host().destroy(label);
    host().set_event_handler({});
    host().set_command_handler({});
    host().set_request_handler({});
    host().set_builtin_guard({});
    pump_pending();
  }

  static WebViewHost& host() { return *host_; }

  // Plays the program's side of the bridge: the command's name picks how the call is treated, from
  // a plain reply to several replies, a reply from another thread or none. A call can be moved out
  // and answered later; one that is dropped without a reply is answered with an error by the
  // bridge, as the tests on it check.
  void on_command(CommandCall call) {
    calls_.push_back({call.label, call.name, call.args});
    if (call.name == "echo") {
      call.reply({true, json{{"label", call.label}, {"name", call.name}, {"args", call.args}}, ""});
    } else if (call.name == "fail") {
      call.reply({false, nullptr, "it went \"wrong\""});
    } else if (call.name == "twice") {
      // Only the first of the three may reach the page; the other two must vanish without
      // disturbing it.
      call.reply({true, 1, ""});
      call.reply({true, 2, ""});
      call.reply({false, nullptr, "third"});
    } else if (call.name == "later") {
      // The thread is kept in threads_, so TearDown can wait for it before the windows and
      // handlers go.
      threads_.emplace_back([call = std::move(call)] { call.reply({true, "from a worker", ""}); });
    } else if (call.name == "never_from_worker") {
      // The call is moved into a local so that it ends, unanswered, on the worker and not on the
      // main thread. The lambda has to be mutable, as a captured value could not be moved from
      // otherwise.
      threads_.emplace_back(
          [call = std::move(call)]() mutable { CommandCall gone = std::move(call); });
    } else if (call.name == "hold") {
      // Kept alive in held_, so the page's promise stays open until the test replies or clears the
      // list.
      held_.push_back(std::move(call));
    } else if (call.name == "emit_then_reply") {
      (void)host().emit(call.label, "order", "before");
      call.reply({true, "reply", ""});
    } else if (call.name == "reply_between_posts") {
      // A worker replies between two pieces of work it posts to the main loop, the second an
      // event; the main thread waits for it, so the three are queued before any of them runs.
      std::thread([call = std::move(call)] {
        // An empty piece of work queued ahead of the reply, so the reply has something before it
        // and something after it whose order can be compared.
        loop_->post([] {});
        call.reply({true, "reply", ""});
        loop_->post([label = call.label] { (void)host().emit(label, "order", "event"); });
      }).join();
    }
    // "never": the call goes away here unanswered.
  }

  // The usual test window, hidden unless asked otherwise. Tests that give no size of their own
  // rely on its 470 x 260.
  WindowSpec spec(const std::string& label, bool visible = false) {
    WindowSpec s = testing::page_window_spec(label);
    s.visible = visible;
    return s;
  }

  // Creates a window and waits until its page has loaded, so the caller can run scripts at once.
  // Failures are recorded without ending the test, because a function that returns a value cannot
  // use ASSERT; callers check for null themselves.
  WebKitWebView* open(WindowSpec s) {
    // Noted before the creation, so TearDown cleans up even when a later step fails.
    labels_.push_back(s.label);
    auto created = host().create(s);
    EXPECT_TRUE(created) << created.error();
    WebKitWebView* view = host().web_view(s.label);
    EXPECT_NE(view, nullptr);
    if (!view) return nullptr;
    EXPECT_TRUE(wait_for_page(view)) << s.label << " did not load";
    return view;
  }
  WebKitWebView* open(const std::string& label, const std::string& url = "") {
    WindowSpec s = spec(label);
    if (!url.empty()) s.url = url;
    return open(s);
  }
  // The result window as the program makes it (resizable, at least 320 x 150), on screen.
  bool open_shown_result() {
    WindowSpec s = spec("result", true);
    s.resizable = true;
    s.min_width = 320;
    s.min_height = 150;
    // Mapped as well as created: sizes and positions are only carried out by the X server for a
    // window that is really there.
    return open(s) != nullptr &&
           pump_until([&] { return gtk_widget_get_mapped(host().gtk_window("result")); });
  }

  // Runs the text as the body of an async function in the page, so it may use return and await. A
  // script that fails is recorded as a test failure and gives null; code that expects failures on
  // the way calls run_js directly.
  json eval(WebKitWebView* view, const std::string& body) {
    auto result = run_js(view, body);
    EXPECT_TRUE(result) << result.error();
    return result ? *result : json();
  }

  static inline GtkMainLoop* loop_ = nullptr;
  static inline WebViewHost* host_ = nullptr;
  // Answers by path. Tests add to it before they open the window that asks for the page.
  std::map<std::string, AppResponse> pages_;
  std::vector<AppRequest> requests_;
  std::vector<SeenEvent> events_;
  // Labels whose close requests the event handler turns down.
  std::set<std::string> keep_open_;
  std::vector<std::tuple<std::string, std::string, json>> calls_;
  std::vector<CommandCall> held_;
  std::vector<std::thread> threads_;
  std::vector<GuardCall> guard_calls_;
  // Built-in names the guard says no to. It is read at each question, so a test can change the
  // rules while a window is open.
  std::set<std::string> refused_;
  // Every label opened through open(), for TearDown; one already destroyed by its test is skipped
  // there by exists().
  std::vector<std::string> labels_;
};

TEST_F(WebViewHostTest, CreatesThePopupWindowsHiddenWithTheirAttributes) {
  struct Case {
    std::string label;
    double width, height;
    bool resizable;
    std::optional<double> min_width, min_height;
  };
  // A resizable window with a minimum beside two fixed ones without, so that both the optional
  // sizes and their absence go through create().
  const Case cases[] = {
      {"result", 470, 260, true, 320, 150},
      {"menu", 430, 420, false, std::nullopt, std::nullopt},
      {"snip", 800, 600, false, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    WindowSpec s = spec(c.label);
    s.width = c.width;
    s.height = c.height;
    s.resizable = c.resizable;
    s.min_width = c.min_width;
    s.min_height = c.min_height;
    s.always_on_top = true;
    s.skip_taskbar = true;
    WebKitWebView* view = open(s);
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(host().exists(c.label));
    EXPECT_EQ(host().is_visible(c.label).value(), false);
    GtkWindow* window = GTK_WINDOW(host().gtk_window(c.label));
    EXPECT_STREQ(gtk_window_get_title(window), "Velorin");
    EXPECT_FALSE(gtk_window_get_decorated(window));
    EXPECT_TRUE(gtk_window_get_skip_taskbar_hint(window));
    EXPECT_EQ(host().inner_size(c.label)->width, c.width);
    EXPECT_EQ(host().inner_size(c.label)->height, c.height);
    EXPECT_EQ(std::string(webkit_web_view_get_uri(view)),
              "velorin://localhost/index.html?view=" + c.label);
    // The page knows its window by the label the shell gave it.
    EXPECT_EQ(eval(view, "return window.__VELORIN__.label;"), c.label);
    EXPECT_FALSE(host().create(s)) << "a second window with the same label";
  }
  // Every page load reached the request handler with its path and query apart.
  std::vector<std::string> seen;
  // Filtered to the main page, since each window also fetches /app.js.
  for (const auto& r : requests_)
    if (r.path == "/index.html") seen.push_back(r.method + " " + r.query);
  EXPECT_THAT(seen, ElementsAre("GET view=result", "GET view=menu", "GET view=snip"));
}

TEST_F(WebViewHostTest, TheResultWindowKeepsItsMinimumSize) {
  ASSERT_TRUE(open_shown_result());
  EXPECT_TRUE(user_resizable(host().native_handle("result").value()));
  // Below the minimum in both directions, so both are raised: 100 x 80 becomes 320 x 150.
  ASSERT_TRUE(host().set_inner_size("result", 100, 80));
  ASSERT_TRUE(pump_until([&] {
    auto size = host().inner_size("result");
    return size && size->width == 320 && size->height == 150;
  })) << host().inner_size("result")->width
      << "x" << host().inner_size("result")->height;
  // A fractional size is rounded to whole pixels: 300.4 becomes 300.
  ASSERT_TRUE(host().set_inner_size("result", 500, 300.4));
  EXPECT_TRUE(pump_until([&] {
    auto size = host().inner_size("result");
    return size && size->width == 500 && size->height == 300;
  }));
}

// A new page zoom gives the result window a new minimum: smaller, it lets the window shrink
// below the old one; larger, it holds the window at it.
TEST_F(WebViewHostTest, TheResultWindowsMinimumSizeCanBeSetAgain) {
  ASSERT_TRUE(open_shown_result());
  // Asks GTK and the host. The host answers with a new size as soon as it is set, so its word
  // alone would not show that the window got there.
  const auto carried_out = [&](int width, int height) {
    return pump_until([&] {
      int w = 0, h = 0;
      gtk_window_get_size(GTK_WINDOW(host().gtk_window("result")), &w, &h);
      auto size = host().inner_size("result");
      return w == width && h == height && size && size->width == width && size->height == height;
    });
  };
  // 213.4 becomes 213, so the 100 x 80 asked for next ends at 213 x 100, below the 320 x 150 the
  // window was created with.
  ASSERT_TRUE(host().set_min_inner_size("result", 213.4, 100));
  ASSERT_TRUE(host().set_inner_size("result", 100, 80));
  EXPECT_TRUE(carried_out(213, 100))
      << host().inner_size("result")->width << "x" << host().inner_size("result")->height;
  // The other direction: with the minimum at 480 x 225, a request for 300 x 200 stops at the
  // minimum.
  ASSERT_TRUE(host().set_min_inner_size("result", 480, 225));
  ASSERT_TRUE(host().set_inner_size("result", 300, 200));
  EXPECT_TRUE(carried_out(480, 225))
      << host().inner_size("result")->width << "x" << host().inner_size("result")->height;
}

TEST_F(WebViewHostTest, ReadsRightAfterAResizeOrAMoveAnswerWithWhatWasSet) {
  ASSERT_TRUE(open_shown_result());
  // Puts the three reads into one string, "inner outer+x+y", so that a disagreement between them
  // shows in a single comparison. Inner and outer are equal here because the window has no
  // decorations.
  const auto reads = [&] {
    const auto inner = host().inner_size("result");
    const auto outer = host().outer_size("result");
    const auto place = host().outer_position("result");
    return std::to_string(inner->width) + "x" + std::to_string(inner->height) + " " +
           std::to_string(outer->width) + "x" + std::to_string(outer->height) + "+" +
           std::to_string(place->x) + "+" + std::to_string(place->y);
  };

  // At once, before the X server has carried anything out, and within the minimum size.
  ASSERT_TRUE(host().set_inner_size("result", 100, 80));
  ASSERT_TRUE(host().set_outer_position("result", {300, 400}));
  // Nothing has been pumped since the two calls, so this is the host's own record: the size
  // already raised to the minimum, the position as given.
  EXPECT_EQ(reads(), "320x150 320x150+300+400");
  ASSERT_TRUE(host().set_inner_size("result", 500, 330));
  EXPECT_EQ(reads(), "500x330 500x330+300+400");

  // Carried out: the same.
  const Window window = host().native_handle("result").value();
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  // Asks the X server itself, past GTK's and the host's records. Its position is relative to the
  // parent window, which is the whole screen as long as no window manager has put a frame around
  // it.
  const auto on_screen = [&] {
    XWindowAttributes a{};
    XGetWindowAttributes(display, window, &a);
    return std::to_string(a.width) + "x" + std::to_string(a.height) + "+" + std::to_string(a.x) +
           "+" + std::to_string(a.y);
  };
  // Every read on the way agrees with the X server's end state.
  EXPECT_TRUE(pump_until([&] {
    // Inside the condition on purpose: it is checked on every poll, so a read that briefly falls
    // back to an old size while the server catches up fails the test.
    EXPECT_EQ(reads(), "500x330 500x330+300+400");
    return on_screen() == "500x330+300+400";
  })) << on_screen();
  pump_pending();
  EXPECT_EQ(reads(), "500x330 500x330+300+400");

  // Someone else moves and resizes it: once seen, that is what reads answer.
  XMoveResizeWindow(display, window, 100, 200, 420, 240);
  // Xlib keeps requests in a buffer; without the flush this one might not leave before the waiting
  // begins.
  XFlush(display);
  EXPECT_TRUE(pump_until([&] { return reads() == "420x240 420x240+100+200"; }))
      << reads() << " on screen " << on_screen();
}

TEST_F(WebViewHostTest, AWindowThatIsNotResizableStillTakesTheSizeItIsGiven) {
  WindowSpec s = spec("menu", true);
  s.width = 430;
  s.height = 420;
  ASSERT_NE(open(s), nullptr);
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(host().gtk_window("menu")); }));
  EXPECT_FALSE(user_resizable(host().native_handle("menu").value()));
  // A fixed window is held by equal minimum and maximum sizes, so the host has to move both to 430
  // x 250 for the resize to work; the check afterwards shows that they are equal again.
  ASSERT_TRUE(host().set_inner_size("menu", 430, 250));
  EXPECT_TRUE(pump_until([&] {
    auto size = host().inner_size("menu");
    return size && size->width == 430 && size->height == 250;
  })) << host().inner_size("menu")->width
      << "x" << host().inner_size("menu")->height;
  EXPECT_FALSE(user_resizable(host().native_handle("menu").value()));
}

TEST_F(WebViewHostTest, ThePagePolicyHeaderIsEnforced) {
  WebKitWebView* view = open("result");
  ASSERT_NE(view, nullptr);
  // script-src names 'self' and one hash. That lets /app.js and the hashed script run, and stops
  // the other inline script because nothing in the policy covers it.
  EXPECT_EQ(eval(view,
                 "return {app: !!window.appRan, inline: !!window.inlineRan,"
                 " hashed: !!window.hashedRan};"),
            (json{{"app", true}, {"inline", false}, {"hashed", true}}));
  // And served UTF-8 stays UTF-8.
  EXPECT_EQ(eval(view, "return document.querySelector('p').textContent;"), "Velorin \xc4\x85");
}

TEST_F(WebViewHostTest, ACommandReachesTheHandlerAndItsReplyThePage) {
  WebKitWebView* view = open("result");
  ASSERT_NE(view, nullptr);
  // Contains a "label" that names another window. It must come back as plain data, while the label
  // of the call itself stays "result".
  const json args = {{"text", kAwkwardPayload["chunk"]},
                     {"n", 1.5},
                     {"list", {1, nullptr, {{"a", "b"}}}},
                     {"label", "settings"}};
  // The arguments are pasted in as JSON, which reads as a JavaScript expression as it stands. The
  // awkward text thus travels into the page, over the bridge and back, and has to compare equal at
  // the end.
  const json reply =
      eval(view, "return await window.__VELORIN__.invoke('echo', " + args.dump() + ");");
  // The window is the one whose view sent the call, whatever the page puts in its arguments.
  EXPECT_EQ(reply, (json{{"label", "result"}, {"name", "echo"}, {"args", args}}));
  // Called without arguments, the command sees an empty object and not null.
  EXPECT_EQ(eval(view, "return await window.__VELORIN__.invoke('echo');")["args"], json::object());
}

TEST_F(WebViewHostTest, AnErrorReplyReachesThePageAsPlainText) {
  WebKitWebView* view = open("menu");
  ASSERT_NE(view, nullptr);
  // The page's promise is rejected with the bare string, not with an Error object, and the quotes
  // in it come through unescaped.
  EXPECT_EQ(eval(view,
                 "try { await window.__VELORIN__.invoke('fail', {}); return 'resolved'; }"
                 " catch (e) { return {type: typeof e, text: e}; }"),
            (json{{"type", "string"}, {"text", "it went \"wrong\""}}));
}

TEST_F(WebViewHostTest, EveryCallIsAnsweredExactlyOnce) {
  WebKitWebView* view = open("result");
  ASSERT_NE(view, nullptr);
  struct Case {
    const char* command;
    json outcome;
  };
  // The first reply wins, a reply may come from another thread, and a call that ends unanswered is
  // rejected with a text naming the command. The last two rows let it end on the main thread and
  // on a worker.
  const Case cases[] = {
      {"twice", {{"ok", 1}}},
      {"later", {{"ok", "from a worker"}}},
      {"never", {{"error", "Command never ended without a reply"}}},
      {"never_from_worker", {{"error", "Command never_from_worker ended without a reply"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(eval(view, std::string("try { return {ok: await window.__VELORIN__.invoke('") +
                             c.command + "')}; } catch (e) { return {error: e}; }"),
              c.outcome);
  }
}

TEST_F(WebViewHostTest, AReplyFromAWorkerKeepsItsPlaceAmongTheMainLoopsWork) {
  WebKitWebView* view = open("result");
  ASSERT_NE(view, nullptr);
  // The listener has to be in place before the command runs, as the event is sent while the call
  // is still being handled.
  eval(view, "window.seen = []; window.__VELORIN__.listen('order', p => seen.push(p)); return 1;");
  // The reply was queued before the event, so it has to arrive first. The event may still be on
  // its way when the promise resolves, so the script gives it up to 100 waits of 10 ms.
  EXPECT_EQ(eval(view,
                 "seen.push(await window.__VELORIN__.invoke('reply_between_posts'));"
                 "for (let i = 0; i < 100 && seen.length < 2; ++i)"
                 "  await new Promise(r => setTimeout(r, 10));"
                 "return seen;"),
            (json{"reply", "event"}));
}

TEST_F(WebViewHostTest, AReplyForAWindowThatIsGoneIsDropped) {
  WebKitWebView* view = open("onboarding");
  ASSERT_NE(view, nullptr);
  // The two promises are not awaited, otherwise this script would not return: nobody answers them
  // while the window exists.
  eval(view,
       "window.__VELORIN__.invoke('hold', {n: 1}); window.__VELORIN__.invoke('hold', {n: 2});"
       " return true;");
  ASSERT_TRUE(pump_until([&] { return held_.size() == 2; }));
  ASSERT_TRUE(host().destroy("onboarding"));
  EXPECT_FALSE(host().exists("onboarding"));
  // The window and its page are gone, yet the call object still works: a late reply has nowhere to
  // go and must be dropped quietly.
  held_[0].reply({true, "too late", ""});
  held_.clear();  // the second goes away unanswered
  pump_pending();
  // Exactly one event for the window's whole life, so neither the late reply nor the dropped call
  // raised another.
  EXPECT_THAT(events_, ElementsAre(SeenEvent{"onboarding", WindowEventKind::Destroyed}));
  // The host carries on.
  WebKitWebView* again = open("onboarding");
  // The label is free again after the destruction, and the new window's calls are answered as
  // usual.
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(eval(again, "return (await window.__VELORIN__.invoke('echo')).label;"), "onboarding");
}

TEST_F(WebViewHostTest, BuiltInCommandsAreCheckedByTheGuard) {
  WebKitWebView* view = open("result");
  ASSERT_NE(view, nullptr);
  refused_.insert(kBuiltinToggleMaximize);
  const std::string outcome =
      "try { return {ok: await CALL}; } catch (e) { return {error: e, type: typeof e}; }";
  // Puts one expression into the template, so that success and refusal both come back as a value:
  // {ok: ...} or {error, type}. Nothing is thrown out of eval that way.
  auto call = [&](const std::string& js) {
    std::string body = outcome;
    body.replace(body.find("CALL"), 4, js);
    return eval(view, body);
  };
  // Succeeds with null although no mouse button is held: the answer says that the request was
  // allowed and passed on, not that a drag took place.
  EXPECT_EQ(call("window.__VELORIN__.startDragging()"), (json{{"ok", nullptr}}));
  EXPECT_EQ(call("window.__VELORIN__.startResize('se')"), (json{{"ok", nullptr}}));
  EXPECT_EQ(call("window.__VELORIN__.toggleMaximize()"),
            (json{{"error", "refused: window:toggle_maximize"}, {"type", "string"}}));
  // The guard is asked before the edge is looked at. That is why the list below has a second
  // resize entry for this call, even though it then fails on its argument.
  EXPECT_EQ(call("window.__VELORIN__.startResize('up')"),
            (json{{"error", "invalid resize edge up"}, {"type", "string"}}));
  EXPECT_THAT(guard_calls_,
              ElementsAre(GuardCall{"result", kAppOrigin, kBuiltinStartDragging},
                          GuardCall{"result", kAppOrigin, kBuiltinStartResizeDragging},
                          GuardCall{"result", kAppOrigin, kBuiltinToggleMaximize},
                          GuardCall{"result", kAppOrigin, kBuiltinStartResizeDragging}));
  // Without a guard nothing is allowed.
  host().set_builtin_guard({});
  // An empty guard means refusal, not permission, so a host whose guard has not been set grants no
  // built-ins.
  EXPECT_EQ(
      call("window.__VELORIN__.startDragging()"),
      (json{{"error", "Command window:start_dragging not allowed by ACL"}, {"type", "string"}}));
  // A page cannot name a built-in of its own.
  EXPECT_EQ(
      call("window.webkit.messageHandlers.velorin.postMessage("
           "JSON.stringify({kind: 'builtin', name: 'window:set_position'}))"
           ".then(t => JSON.parse(t))"),
      (json{{"ok", {{"ok", false}, {"error", "Command window:set_position not allowed by ACL"}}}}));
}

TEST_F(WebViewHostTest, AnEventAndItsPayloadReachThePageIntact) {
  WebKitWebView* view = open("result");
  ASSERT_NE(view, nullptr);
  // Two listeners on different events write into one list, so what arrives and in which order can
  // be read back at once. listen() returns the function that ends the listening.
  eval(view,
       "window.got = [];"
       "window.stop = window.__VELORIN__.listen('run:text', p => got.push(p));"
       "window.__VELORIN__.listen('update', p => got.push({update: p}));"
       "return true;");
  ASSERT_TRUE(host().emit("result", "run:text", kAwkwardPayload));
  pump_pending();  // the main loop's turn ends: the event goes before the call below
  // Compared as data, so quotes, line separators and emoji must survive unchanged. pwned would be
  // set if the payload's script text had been run as markup.
  EXPECT_EQ(eval(view, "return {got, pwned: window.pwned === undefined};"),
            (json{{"got", {kAwkwardPayload}}, {"pwned", true}}));

  eval(view, "stop(); return true;");
  // Sent after stop(), so it must leave no trace: the list grows from one entry to two by the
  // "update" event alone.
  ASSERT_TRUE(host().emit("result", "run:text", 1));
  host().emit_all("update", "0.6.19");
  pump_pending();
  EXPECT_EQ(eval(view, "return got.length === 2 ? got[1] : got;"), (json{{"update", "0.6.19"}}));
  // An event for a label without a window is an error to the caller, not silently lost.
  EXPECT_FALSE(host().emit("nobody", "run:text", 1));
}

// The page notes "|" after each call that brought it events: the events of one call are
// handed over in one go, before any promise of the page goes on.
constexpr const char* kNoteCalls =
    "window.seen = []; let open = false;"
    "window.__VELORIN__.listen('order', (p) => {"
    "  seen.push(p);"
    "  if (!open) { open = true; queueMicrotask(() => { open = false; seen.push('|'); }); }"
    "});"
    "return true;";

TEST_F(WebViewHostTest, TheEventsOfOneTurnReachThePageInOneCallInOrder) {
  WebKitWebView* view = open("result");
  ASSERT_NE(view, nullptr);
  // Turns each page call into its events followed by one "|", so the grouping is visible in the
  // list.
  eval(view, kNoteCalls);
  // Two pieces of the main loop's work in one turn, and one in a later turn.
  loop_->post([] {
    for (int i = 1; i <= 3; ++i) (void)host().emit("result", "order", i);
  });
  // A separate piece of work, but in the same turn as the first, so 4 has to travel in the same
  // page call as 1 to 3.
  loop_->post([] { (void)host().emit("result", "order", 4); });
  pump_pending();
  ASSERT_TRUE(host().emit("result", "order", 5));
  // Seven entries are expected: 1, 2, 3, 4 and a bar, then 5 and a bar. The script waits for all
  // of them, at most 500 times 10 ms, because the second call may still be on its way.
  EXPECT_EQ(eval(view,
                 "for (let i = 0; i < 500 && seen.length < 7; ++i)"
                 "  await new Promise(r => setTimeout(r, 10));"
                 "return seen;"),
            (json{1, 2, 3, 4, "|", 5, "|"}));
}

TEST_F(WebViewHostTest, AnEventSentBeforeAReplyReachesThePageBeforeIt) {
  WebKitWebView* view = open("result");
  ASSERT_NE(view, nullptr);
  eval(view, kNoteCalls);
  // The event was still waiting for the end of the turn when the reply was given, so the host has
  // to send it ahead of the reply. The bar shows that the event came in a call of its own,
  // finished before the promise went on.
  EXPECT_EQ(eval(view,
                 "seen.push(await window.__VELORIN__.invoke('emit_then_reply'));"
                 "return seen;"),
            (json{"before", "|", "reply"}));
}

// The bytes this process's allocator has handed out and not had back, in every arena.
size_t heap_in_use() {
  // uordblks counts what is handed out from the arenas, hblkhd the blocks mapped one by one. Large
  // texts such as the 256 KiB chunks may be mapped, so leaving out either part could hide them.
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

TEST_F(WebViewHostTest, WhatAnEventCarriedIsLetGoOnceItWasSent) {
  WebKitWebView* view = open("result");
  ASSERT_NE(view, nullptr);
  eval(view,
       "window.bytes = 0; window.calls = 0;"
       "window.__VELORIN__.listen('run:text', (p) => { bytes += p.chunk.length; calls++; });"
       "return true;");
  // A first call of its own, so that what the engine keeps once is not counted.
  ASSERT_TRUE(host().emit("result", "run:text", json{{"chunk", "x"}}));
  pump_pending();
  ASSERT_EQ(eval(view, "return calls;"), 1);

  // A long day's answers: 32 page calls of 256 KiB each, 8 MiB in all.
  constexpr size_t kCalls = 32, kChunk = 256 * 1024;
  const std::string chunk(kChunk, 'a');
  // Taken after the first event has been through, with the chunk itself already allocated, so
  // neither counts as growth.
  const size_t before = heap_in_use();
  for (size_t i = 0; i < kCalls; ++i) {
    ASSERT_TRUE(host().emit("result", "run:text", json{{"chunk", chunk}}));
    pump_pending();  // each in a page call of its own
  }
  // 33 calls are the small first one and the 32 large ones; the lengths add up to 1 + 32 x 262144
  // = 8388609. Waiting for the page to have them all makes sure the texts are no longer needed.
  EXPECT_EQ(eval(view,
                 "for (let i = 0; i < 1000 && calls < 33; ++i)"
                 "  await new Promise(r => setTimeout(r, 10));"
                 "return bytes;"),
            1 + kCalls * kChunk);
  pump_pending();
  // Kept, the calls' texts would hold at least what was sent.
  const size_t after = heap_in_use();
  // The limit is a quarter of what was sent, 2 MiB of 8: room for the engine's own growth, yet far
  // below what keeping the texts would cost. The sizes are unsigned, so a heap that shrank is
  // counted as 0 instead of wrapping round.
  EXPECT_LT(after > before ? after - before : 0, kCalls * kChunk / 4)
      << "of " << kCalls * kChunk << " bytes sent";
}

TEST_F(WebViewHostTest, AWindowShownAndHiddenAgainAndAgainKeepsNoHandlerOfEachShowing) {
  WebKitWebView* view = open("result");
  ASSERT_NE(view, nullptr);
  // Serves as the mark to count by: the handlers looked for are those connected with this object
  // as their data.
  AtkObject* root = atk_get_root();
  ASSERT_NE(root, nullptr);
  GtkWidget* window = nullptr;
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(host().show("result"));
    pump_pending();
    // Its own window once shown: a page not shown yet is drawn offscreen.
    window = gtk_widget_get_toplevel(GTK_WIDGET(view));
    ASSERT_TRUE(gtk_widget_get_visible(window));
    ASSERT_TRUE(host().hide("result"));
    // The window goes once its page has drawn a blank frame.
    ASSERT_TRUE(pump_until([&] { return !gtk_widget_get_visible(window); }));
  }
  // Blocking reports how many handlers matched; they are unblocked at once.
  const guint left =
      g_signal_handlers_block_matched(window, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, root);
  g_signal_handlers_unblock_matched(window, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, root);
  // One handler may stay for good; one for each showing would make ten.
  EXPECT_LE(left, 1u) << "after 10 showings";
}

TEST_F(WebViewHostTest, APageThatMayNotListenGetsNoEvents) {
  WebKitWebView* view = open("snip");
  ASSERT_NE(view, nullptr);
  // Listening itself succeeds here. The permission is checked when an event is about to be sent,
  // not when the page subscribes.
  eval(view, "window.got = 0; window.__VELORIN__.listen('snip:start', () => got++); return 1;");
  refused_.insert(kBuiltinListen);
  auto sent = host().emit("snip", "snip:start", nullptr);
  // The refusal comes back to the sender, and the page's counter shows later that the event did
  // not slip through.
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), "refused: event:listen");
  refused_.clear();
  ASSERT_TRUE(host().emit("snip", "snip:start", nullptr));
  pump_pending();
  EXPECT_EQ(eval(view, "return got;"), 1);
  // Two emits, two questions: the first answer is not remembered, so a change of the rules takes
  // effect with the next event.
  EXPECT_THAT(guard_calls_, ElementsAre(GuardCall{"snip", kAppOrigin, kBuiltinListen},
                                        GuardCall{"snip", kAppOrigin, kBuiltinListen}));
}

TEST(OriginOf, SchemeHostAndPortOnly) {
  // Path, query and fragment are dropped, while a port that is given stays part of the origin. A
  // URL without a host, such as about:blank, has no origin at all.
  EXPECT_EQ(origin_of("velorin://localhost/index.html?x#y"), "velorin://localhost");
  EXPECT_EQ(origin_of("http://127.0.0.1:8080/a"), "http://127.0.0.1:8080");
  EXPECT_EQ(origin_of("about:blank"), std::nullopt);
}

TEST_F(WebViewHostTest, NavigationAwayFromTheAppOriginIsRefused) {
  // A loopback server that must never be asked for anything.
  httplib::Server server;
  // Written on the server's threads and read on this one, hence atomic.
  std::atomic<int> hits{0};
  server.Get(".*", [&](const httplib::Request&, httplib::Response& res) {
    ++hits;
    res.set_content("<p>outside</p>", "text/html");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  // Ends the server when the test is left by any way, including a failed ASSERT. Destroying a
  // thread that was not joined would end the whole program. It is declared after the server and
  // the thread, so it is destroyed before them.
  struct Stop {
    httplib::Server& server;
    std::thread& thread;
    ~Stop() {
      server.stop();
      thread.join();
    }
  } stop{server, serving};
  const std::string outside = "http://127.0.0.1:" + std::to_string(port);

  // No page policy on this page: only the guard stands in the way.
  WebKitWebView* view = open("settings", "plain.html");
  ASSERT_NE(view, nullptr);
  // A variable of the running page: it lasts only as long as that page is not replaced, so reading
  // it later shows that no navigation went through.
  eval(view, "window.marker = 'still here'; return true;");

  // What happens to the view: the guard being asked (an emission hook runs before any handler),
  // loads that start and resources that are fetched.
  struct Watch {
    // The start of every address on the loopback server. A prefix test against it tells attempts
    // to leave from the app's own loads.
    std::string outside;
    int asked = 0;
    std::vector<std::string> went_out;
    bool outside_uri(const char* uri) const {
      return uri && std::string(uri).rfind(outside, 0) == 0;
    }
  } watch{outside, 0, {}};
  // The hook is tied to the signal of the class and not to one view, so it sees each question
  // whichever handler answers it.
  const guint signal = g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW);
  const gulong hook = g_signal_add_emission_hook(
      signal, 0,
      [](GSignalInvocationHint*, guint, const GValue* params, gpointer data) -> gboolean {
        // For a signal hook params[0] is the view, params[1] the decision and params[2] its type.
        // Returning TRUE keeps the hook installed.
        auto* w = static_cast<Watch*>(data);
        auto type = static_cast<WebKitPolicyDecisionType>(g_value_get_enum(&params[2]));
        // Left out because a response decision is an object of another class, for which the cast
        // below would not hold.
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return TRUE;
        auto* decision = WEBKIT_NAVIGATION_POLICY_DECISION(g_value_get_object(&params[1]));
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(decision);
        // Adds 1 for an address on the outside server and 0 for the app's own pages.
        w->asked += w->outside_uri(
            webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
        return TRUE;
      },
      &watch, nullptr);
  g_signal_connect(
      view, "resource-load-started",
      G_CALLBACK(+[](WebKitWebView*, WebKitWebResource*, WebKitURIRequest* request, gpointer data) {
        auto* w = static_cast<Watch*>(data);
        const char* uri = webkit_uri_request_get_uri(request);
        if (w->outside_uri(uri)) w->went_out.push_back(uri);
      }),
      &watch);
  // Catches a load of the view itself, where the resource signal above also covers frames and
  // subresources.
  g_signal_connect(view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent, gpointer data) {
                     auto* w = static_cast<Watch*>(data);
                     const char* uri = webkit_web_view_get_uri(v);
                     if (w->outside_uri(uri)) w->went_out.push_back(uri);
                   }),
                   &watch);

  // A frame: its refusal is decided before the allowed frame after it starts loading.
  eval(view, "const f = document.createElement('iframe'); f.src = '" + outside +
                 "/frame'; document.body.appendChild(f);"
                 "const g = document.createElement('iframe');"
                 "g.src = 'velorin://localhost/frame.html'; document.body.appendChild(g);"
                 "window.opened = window.open('" +
                 outside + "/popup'); return true;");
  // The allowed frame was added after the refused one, so once it is asked for, the refusal has
  // been decided. This gives the test something to wait for, as a refused load leaves no sign of
  // its own.
  ASSERT_TRUE(pump_until([&] {
    for (const auto& r : requests_)
      if (r.path == "/frame.html") return true;
    return false;
  }));
  EXPECT_EQ(watch.asked, 1);  // a window.open without a user gesture is stopped before that
  EXPECT_THAT(watch.went_out, ::testing::IsEmpty());

  // The page itself.
  eval(view, "location.href = '" + outside + "/away'; return true;");
  // The second question is the page's own attempt to leave. Waiting for it, rather than for a
  // while, makes the checks after it meaningful.
  ASSERT_TRUE(pump_until([&] { return watch.asked == 2; }));
  // The old page still runs, and window.open gave it null instead of a window.
  EXPECT_EQ(eval(view, "return {marker: window.marker, opened: window.opened};"),
            (json{{"marker", "still here"}, {"opened", nullptr}}));
  EXPECT_EQ(std::string(webkit_web_view_get_uri(view)), "velorin://localhost/plain.html");
  EXPECT_THAT(watch.went_out, ::testing::IsEmpty());
  // A load asked of the view itself: it is under way at once, and ends where it started.
  webkit_web_view_load_uri(view, (outside + "/native").c_str());
  EXPECT_TRUE(webkit_web_view_is_loading(view));
  ASSERT_TRUE(pump_until([&] { return !webkit_web_view_is_loading(view); }));
  // Three attempts were put to the guard in all: the frame, the page's own navigation and this
  // load made from outside the page.
  EXPECT_EQ(watch.asked, 3);
  EXPECT_EQ(std::string(webkit_web_view_get_uri(view)), "velorin://localhost/plain.html");
  EXPECT_EQ(eval(view, "return window.marker;"), "still here");
  EXPECT_THAT(watch.went_out, ::testing::IsEmpty());
  EXPECT_EQ(hits.load(), 0);
  // The hook would go on firing for every later view and holds a pointer to the local watch, so it
  // must go before the function returns. The same is true of the two handlers.
  g_signal_remove_emission_hook(signal, hook);
  g_signal_handlers_disconnect_by_data(view, &watch);
}

TEST_F(WebViewHostTest, TheContextMenuOffersNoLinkOrDownloadItems) {
  pages_["/menu.html"] = html(
      "<!doctype html><html><body style=\"margin:0\"><div contenteditable=\"true\" "
      "style=\"font-size:40px\"><a href=\"velorin://localhost/frame.html\">a link</a> text"
      "</div></body></html>");
  WindowSpec s = spec("settings", true);
  // Served from the page above: an editable block, so that editing items such as Paste belong in
  // the menu, with a link in it, so that the engine would offer link items as well.
  s.url = "menu.html";
  WebKitWebView* view = open(s);
  ASSERT_NE(view, nullptr);
  // With the window at the corner of the screen, the page's coordinates are also the screen's, and
  // the point checked in the page is the one xdotool clicks.
  ASSERT_TRUE(host().set_outer_position("settings", {0, 0}));
  ASSERT_TRUE(pump_until([&] {
    auto p = host().outer_position("settings");
    return gtk_widget_get_mapped(host().gtk_window("settings")) && p && p->x == 0 && p->y == 0;
  }));
  // Runs after the shell's handler, as long as that one leaves a menu to show; shows nothing.
  struct Menu {
    bool shown = false;
    std::vector<int> actions;
  } menu;
  // Connected after the host's own handler, so it sees the menu as that one left it. The items are
  // noted and TRUE is returned, which keeps the menu off the screen, where it would hold the
  // pointer.
  g_signal_connect(view, "context-menu",
                   G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu* m, GdkEvent*,
                                  WebKitHitTestResult*, gpointer data) -> gboolean {
                     auto* out = static_cast<Menu*>(data);
                     out->shown = true;
                     for (GList* it = webkit_context_menu_get_items(m); it; it = it->next)
                       out->actions.push_back(webkit_context_menu_item_get_stock_action(
                           static_cast<WebKitContextMenuItem*>(it->data)));
                     return TRUE;
                   }),
                   &menu);
  const gint x = 30, y = 25;  // on the link
  // Makes sure the click will hit the link. Beside it the engine would offer no link items, and
  // the test would prove nothing.
  ASSERT_EQ(eval(view, "return document.elementFromPoint(" + std::to_string(x) + ", " +
                           std::to_string(y) + ").tagName;"),
            "A");
  gchar* command = g_strdup_printf("xdotool mousemove %d %d click 3", x, y);
  gint status = -1;
  ASSERT_TRUE(g_spawn_command_line_sync(command, nullptr, nullptr, &status, nullptr));
  g_free(command);
  ASSERT_EQ(status, 0);
  ASSERT_TRUE(pump_until([&] { return menu.shown; }));
  // Shows that the menu was filtered and not emptied.
  EXPECT_THAT(menu.actions, ::testing::Contains(WEBKIT_CONTEXT_MENU_ACTION_PASTE));
  for (int refused :
       {WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK, WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK,
        WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD})
    EXPECT_THAT(menu.actions, ::testing::Not(::testing::Contains(refused))) << refused;
  g_signal_handlers_disconnect_by_data(view, &menu);
}

TEST_F(WebViewHostTest, ACloseRequestGoesToTheHandler) {
  // From here on the handler turns down closing for "result" alone; "settings" is the window that
  // may go.
  keep_open_.insert("result");
  ASSERT_NE(open(spec("result", true)), nullptr);
  ASSERT_NE(open(spec("settings", true)), nullptr);
  // Asks as a window's close button does, through the delete event, and not by destroying the
  // window.
  gtk_window_close(GTK_WINDOW(host().gtk_window("result")));
  gtk_window_close(GTK_WINDOW(host().gtk_window("settings")));
  // Focus comes and goes with the pointer on a display without a window manager: left out.
  auto closing = [&] {
    std::vector<SeenEvent> out;
    for (const auto& e : events_)
      if (e.kind == WindowEventKind::CloseRequested || e.kind == WindowEventKind::Destroyed)
        out.push_back(e);
    return out;
  };
  // Three events: a request from each window, and the destruction of the one that was allowed to
  // close.
  ASSERT_TRUE(pump_until([&] { return closing().size() == 3; }));
  EXPECT_THAT(closing(), ElementsAre(SeenEvent{"result", WindowEventKind::CloseRequested},
                                     SeenEvent{"settings", WindowEventKind::CloseRequested},
                                     SeenEvent{"settings", WindowEventKind::Destroyed}));
  EXPECT_TRUE(host().exists("result"));
  EXPECT_FALSE(host().exists("settings"));
}

TEST_F(WebViewHostTest, TheWindowsShareOneWebProcess) {
  std::vector<WebKitWebView*> views;
  for (const char* label : {"result", "menu", "snip"}) views.push_back(open(label));
  int terminated = 0;
  for (auto* view : views) {
    ASSERT_NE(view, nullptr);
    g_signal_connect(view, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer n) {
                       ++*static_cast<int*>(n);
                     }),
                     &terminated);
  }
  // One process is ended, through the second view. All three views report it only if they share
  // that process; with one process each, the count would stay at 1.
  webkit_web_view_terminate_web_process(views[1]);
  EXPECT_TRUE(pump_until([&] { return terminated == 3; })) << terminated << " of 3";
  // The handlers point to a local counter, and the views live on until TearDown.
  for (auto* view : views) g_signal_handlers_disconnect_by_data(view, &terminated);
}

// A page whose web process ends is loaded again in a new one, and the handler is told: a pop-up
// that had been shown and hidden draws its new page offscreen again, and shows it at its next
// show; one on screen stays on screen with its new page.
TEST_F(WebViewHostTest, APageWhoseWebProcessEndsIsLoadedAgainAndShown) {
  WebKitWebView* menu = open("menu");
  WebKitWebView* result = open("result");
  ASSERT_NE(menu, nullptr);
  ASSERT_NE(result, nullptr);
  GtkWidget* menu_window = host().gtk_window("menu");
  // Shown and hidden once, so that the pop-up's view already sits in its own window. A pop-up that
  // was not shown yet would be offscreen anyway and would not test the way back.
  ASSERT_TRUE(host().show("menu"));
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(menu_window); }));
  ASSERT_TRUE(host().hide("menu"));
  ASSERT_TRUE(pump_until([&] { return !gtk_widget_get_mapped(menu_window); }));
  ASSERT_TRUE(host().show("result"));
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(host().gtk_window("result")); }));
  // Marks the present pages; a page loaded afresh does not have the variable.
  for (auto* view : {menu, result}) ASSERT_EQ(eval(view, "window.old = true; return true;"), true);
  const size_t served = requests_.size();

  webkit_web_view_terminate_web_process(menu);
  const auto lost = [&](const std::string& label) {
    return std::count(events_.begin(), events_.end(), SeenEvent{label, WindowEventKind::PageLost});
  };
  // Ending the process of one view has to be reported for both, since they share it.
  ASSERT_TRUE(pump_until([&] { return lost("menu") == 1 && lost("result") == 1; }));
  for (auto* view : {menu, result}) {
    ASSERT_TRUE(pump_until([&] {
      // run_js and not eval, because a script may well fail while the page is being replaced; that
      // means try again, not a failed test.
      auto fresh = run_js(view,
                          "return window.old === undefined && !!window.__VELORIN__ && "
                          "document.readyState === 'complete';");
      return fresh && *fresh == true;
    }));
  }
  EXPECT_GT(requests_.size(), served) << "the pages were not asked for again";
  EXPECT_TRUE(host().is_visible("result").value());
  EXPECT_FALSE(host().is_visible("menu").value());
  // The pop-up's view has moved out of its window again, so that the new page can draw while
  // hidden.
  EXPECT_NE(gtk_widget_get_toplevel(GTK_WIDGET(menu)), menu_window) << "not drawn offscreen";
  ASSERT_TRUE(pump_until([&] {
    return eval(menu, "return performance.getEntriesByType('paint').length > 0;") == true;
  }));

  // Two animation frames in a row: when the second callback runs, the frame with the new
  // background has been produced, so what show() brings up should already be blue.
  ASSERT_EQ(eval(menu,
                 "document.documentElement.style.background = 'rgb(0, 128, 255)';"
                 "return new Promise((r) => requestAnimationFrame(() => "
                 "requestAnimationFrame(() => r(true))));"),
            true);
  ASSERT_TRUE(host().show("menu"));
  EXPECT_EQ(gtk_widget_get_toplevel(GTK_WIDGET(menu)), menu_window);
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(menu_window); }));
  // A pixel off the screen's window, not from the page: it proves that the new page is what the
  // user sees.
  EXPECT_TRUE(pump_until([&] {
    return pixel_of(menu_window, 215, 125) == std::tuple<int, int, int>{0, 128, 255};
  }));
  // One loss each: the views shared the process, and each was told once.
  EXPECT_EQ(lost("menu"), 1);
  EXPECT_EQ(lost("result"), 1);
}

TEST_F(WebViewHostTest, AHiddenPopUpIsListedForAssistiveTechnologiesOnlyOnceShownByItsTitle) {
  WebKitWebView* view = open("snip");
  ASSERT_NE(view, nullptr);
  GtkWidget* window = host().gtk_window("snip");
  // The toplevel that carries the page before the first show, which is not the window the host
  // gives out under the label.
  GtkWidget* holder = gtk_widget_get_toplevel(GTK_WIDGET(view));
  ASSERT_NE(holder, window) << "the page is not drawn offscreen";
  EXPECT_TRUE(unlisted_beside_a_shown_window(holder)) << "the offscreen window";

  ASSERT_TRUE(host().show("snip"));
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(window); }));
  AtkObject* accessible = gtk_widget_get_accessible(window);
  // The counterpart of the check above: once on screen, the window is in the list, and under the
  // title a user knows it by.
  EXPECT_TRUE(listed_accessibly(accessible));
  EXPECT_STREQ(atk_object_get_name(accessible), "Velorin");
}

TEST_F(WebViewHostTest, ShowsHidesAndPlacesAWindow) {
  ASSERT_NE(open("snip"), nullptr);
  ASSERT_TRUE(host().set_outer_position("snip", {200, 120}));
  // Read before the window has been shown: the host has to remember the position and hand it to
  // the window later, which the wait after show() confirms.
  EXPECT_EQ(host().outer_position("snip")->x, 200);
  EXPECT_EQ(host().outer_position("snip")->y, 120);
  ASSERT_TRUE(host().show("snip"));
  EXPECT_TRUE(host().is_visible("snip").value());
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(host().gtk_window("snip")); }));
  ASSERT_TRUE(pump_until([&] {
    auto pos = host().outer_position("snip");
    return pos && pos->x == 200 && pos->y == 120;
  }));
  // The size the test's window spec sets when none is given.
  EXPECT_EQ(host().outer_size("snip")->width, 470);
  EXPECT_EQ(host().outer_size("snip")->height, 260);
  EXPECT_EQ(host().scale_factor("snip").value(), 1.0);
  EXPECT_NE(host().native_handle("snip").value(), 0u);
  ASSERT_TRUE(host().hide("snip"));
  EXPECT_FALSE(host().is_visible("snip").value());
  EXPECT_FALSE(host().show("nobody"));
}

TEST_F(WebViewHostTest, MonitorsAndPointerAreInPhysicalPixels) {
  auto monitors = host().monitors();
  ASSERT_TRUE(monitors);
  ASSERT_EQ(monitors->size(), 1u);
  EXPECT_EQ((*monitors)[0].bounds.width, 1920);
  EXPECT_EQ((*monitors)[0].bounds.height, 1080);
  EXPECT_EQ((*monitors)[0].scale, 1.0);
  GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
  // Moves the real pointer, so the host's answer has to come from the display and not from
  // something it was told.
  gdk_device_warp(gdk_seat_get_pointer(seat), gdk_screen_get_default(), 300, 200);
  ASSERT_TRUE(pump_until([&] {
    auto p = host().pointer();
    return p && p->x == 300 && p->y == 200;
  }));
}

TEST_F(WebViewHostTest, AHiddenWindowsPageDrawsBeforeItIsEverShown) {
  // Set by the signal, so that even a window that flashed up between two checks would be noticed.
  bool mapped = false;
  WebKitWebView* view = open("menu");
  ASSERT_NE(view, nullptr);
  GtkWidget* window = host().gtk_window("menu");
  g_signal_connect(window, "map",
                   G_CALLBACK(+[](GtkWidget*, gpointer seen) { *static_cast<bool*>(seen) = true; }),
                   &mapped);
  // Drawn elsewhere, at the size its window is given, while its own window has not been on
  // screen.
  ASSERT_TRUE(pump_until([&] {
    return eval(view, "return performance.getEntriesByType('paint').length > 0;") == true;
  }));
  ASSERT_TRUE(host().set_inner_size("menu", 430, 250));
  // The page's own view of its height follows the size given to the window, although another
  // window is carrying it at the moment.
  EXPECT_TRUE(pump_until([&] { return eval(view, "return innerHeight;") == 250; }));
  EXPECT_EQ(eval(view, "return document.visibilityState;"), "visible");
  EXPECT_NE(gtk_widget_get_toplevel(GTK_WIDGET(view)), window);
  EXPECT_FALSE(mapped);
  EXPECT_FALSE(gtk_widget_get_mapped(window));
  g_signal_handlers_disconnect_by_data(window, &mapped);

  // The first show takes the view along into its own window, and the page is on screen there.
  ASSERT_EQ(eval(view,
                 "document.documentElement.style.background = 'rgb(0, 128, 255)';"
                 "return new Promise((r) => requestAnimationFrame(() => "
                 "requestAnimationFrame(() => r(true))));"),
            true);
  ASSERT_TRUE(host().show("menu"));
  // Checked without a turn of the loop: the view changes windows within show() itself, before the
  // window is mapped.
  EXPECT_EQ(gtk_widget_get_toplevel(GTK_WIDGET(view)), window);
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(window); }));
  // The middle of the 430 x 250 window, where the page has nothing but its background.
  const auto centre = [&] { return pixel_of(window, 215, 125); };
  EXPECT_TRUE(pump_until([&] {
    return centre() == std::tuple<int, int, int>{0, 128, 255};
  })) << std::get<0>(centre())
      << "," << std::get<1>(centre()) << "," << std::get<2>(centre());
}

// The engine hands the values of page calls in a script context that it lets go ten seconds after
// its last use, while the program is idle; the host holds it, so it stays once the last value in
// it is gone.
TEST_F(WebViewHostTest, TheHostHoldsTheScriptContextOfPageCalls) {
  WebKitWebView* view = open("result");
  ASSERT_NE(view, nullptr);
  // Makes the host evaluate something of its own first, since a reply goes back through the
  // bridge; the context under test is in use by then.
  ASSERT_EQ(eval(view, "return await window.__VELORIN__.invoke('echo');")["name"], "echo");
  struct Seen {
    bool done = false;
    JSCContext* context = nullptr;
  } seen;
  webkit_web_view_evaluate_javascript(
      view, "1", -1, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* out = static_cast<Seen*>(data);
        if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source),
                                                                         result, nullptr)) {
          // The context is borrowed from the value, and only a weak pointer is put on it. The test
          // thus does not keep it alive itself: if the context goes, the pointer turns null.
          out->context = jsc_value_get_context(value);
          g_object_add_weak_pointer(G_OBJECT(out->context),
                                    reinterpret_cast<gpointer*>(&out->context));
          // Lets go of the value, which may be the last in that context. From here on only
          // somebody else's reference can keep the context.
          g_object_unref(value);
        }
        out->done = true;
      },
      &seen);
  ASSERT_TRUE(pump_until([&] { return seen.done; }));
  pump_pending();
  ASSERT_NE(seen.context, nullptr) << "the context went with the last value in it";
  // The weak pointer writes to a local variable when the context ends, so it has to be taken off
  // before that variable is gone.
  g_object_remove_weak_pointer(G_OBJECT(seen.context), reinterpret_cast<gpointer*>(&seen.context));
}

TEST_F(WebViewHostTest, APopUpIsHiddenOnlyOnceItsPageIsBlank) {
  WebKitWebView* view = open("result");
  ASSERT_NE(view, nullptr);
  GtkWidget* window = host().gtk_window("result");
  // Reads the inline style on the root element, by which the page is blanked before its window is
  // taken off the screen.
  const auto page_hidden = [&] {
    return eval(view, "return document.documentElement.style.visibility;") == "hidden";
  };
  ASSERT_TRUE(host().show("result"));
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(window); }));
  EXPECT_FALSE(page_hidden());

  ASSERT_TRUE(host().hide("result"));
  EXPECT_FALSE(host().is_visible("result").value()) << "hidden for its callers at once";
  ASSERT_TRUE(pump_until([&] { return !gtk_widget_get_mapped(window); }));
  // The page stays blank while hidden, so no old content can flash up when the window is mapped
  // the next time.
  EXPECT_TRUE(page_hidden());

  // Shown again: the page shows itself before the window is mapped.
  ASSERT_TRUE(host().show("result"));
  // The style is cleared by the time show() has returned and this script has run, ahead of the
  // wait for the mapping.
  EXPECT_FALSE(page_hidden());
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(window); }));

  // A show that comes while the hide waits calls the hide off.
  ASSERT_TRUE(host().hide("result"));
  // No turn of the loop between the two calls, so the hide is still waiting for its blank frame.
  // Carried out later, it would take away a window that was just asked for.
  ASSERT_TRUE(host().show("result"));
  EXPECT_TRUE(host().is_visible("result").value());
  EXPECT_FALSE(page_hidden());
  // The page's frames go on; a later hide still works.
  EXPECT_EQ(eval(view,
                 "return new Promise((r) => requestAnimationFrame(() => "
                 "requestAnimationFrame(() => r(document.visibilityState))));"),
            "visible");
  EXPECT_TRUE(gtk_widget_get_mapped(window));
  ASSERT_TRUE(host().hide("result"));
  ASSERT_TRUE(pump_until([&] { return !gtk_widget_get_mapped(window); }));

  // A window made visible (settings, onboarding) goes at once.
  ASSERT_NE(open(spec("settings", true)), nullptr);
  // This window was created visible, and the immediate check after its hide shows that it does not
  // wait for a blank frame as the pop-ups do.
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(host().gtk_window("settings")); }));
  ASSERT_TRUE(host().hide("settings"));
  EXPECT_FALSE(gtk_widget_get_mapped(host().gtk_window("settings")));
}

// A window already on screen, moved into a corner, is centred on its monitor's work area (this
// screen has no panels: the whole monitor).
TEST_F(WebViewHostTest, CentringPutsAShownWindowInTheMiddleOfItsMonitor) {
  WindowSpec s = spec("settings", true);
  s.width = 680;
  s.height = 660;
  ASSERT_NE(open(s), nullptr);
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(host().gtk_window("settings")); }));
  // Moved away first, so the middle is reached by center() and not by where the window happened to
  // be placed.
  ASSERT_TRUE(host().set_outer_position("settings", {0, 0}));
  ASSERT_TRUE(pump_until([&] {
    auto pos = host().outer_position("settings");
    return pos && pos->x == 0 && pos->y == 0;
  }));
  ASSERT_TRUE(host().center("settings"));
  ASSERT_TRUE(pump_until([&] {
    auto pos = host().outer_position("settings");
    // On the 1920 x 1080 screen this is x = 620 and y = 210 for a window of 680 x 660.
    return pos && pos->x == (1920 - 680) / 2 && pos->y == (1080 - 660) / 2;
  })) << host().outer_position("settings")->x
      << "," << host().outer_position("settings")->y;
}

TEST_F(WebViewHostTest, AVisibleWindowShowsItsPage) {
  WindowSpec s = spec("settings", true);
  s.width = 680;
  s.height = 660;
  // Centred by create() here, with no call to center() afterwards.
  s.centered = true;
  WebKitWebView* view = open(s);
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(host().is_visible("settings").value());
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(host().gtk_window("settings")); }));
  ASSERT_TRUE(pump_until([&] {
    auto pos = host().outer_position("settings");
    return pos && pos->x == (1920 - 680) / 2 && pos->y == (1080 - 660) / 2;
  })) << host().outer_position("settings")->x
      << "," << host().outer_position("settings")->y;

  // Filled in by the snapshot's callback. done is kept apart from the surface, so a failed
  // snapshot ends the wait too and is then reported by the null check.
  struct Shot {
    bool done = false;
    cairo_surface_t* surface = nullptr;
  } shot;
  webkit_web_view_get_snapshot(
      view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* out = static_cast<Shot*>(data);
        out->surface =
            webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        out->done = true;
      },
      &shot);
  ASSERT_TRUE(pump_until([&] { return shot.done; }));
  ASSERT_NE(shot.surface, nullptr);
  EXPECT_EQ(cairo_image_surface_get_width(shot.surface), 680);
  EXPECT_EQ(cairo_image_surface_get_height(shot.surface), 660);
  // The picture is left in the source tree, where it can be looked at after the run. Creating a
  // directory that exists already is no error.
  const auto dir = std::filesystem::path(VELORIN_SOURCE_DIR) / "artifacts";
  std::filesystem::create_directories(dir);
  EXPECT_EQ(cairo_surface_write_to_png(shot.surface, (dir / "webview_host_page.png").c_str()),
            CAIRO_STATUS_SUCCESS);
  cairo_surface_destroy(shot.surface);
}

// A view related to the running web process, drawn while its page is still being served on the
// main thread, held that thread in its first draw: a window made visible draws its view only
// once the page has loaded, and then shows it.
TEST_F(WebViewHostTest, AVisibleWindowDrawsItsViewOnceItsPageHasLoaded) {
  // The fault this guards against needs a running process: only a view that joins one could be
  // drawn before its page was served.
  ASSERT_NE(open("menu"), nullptr);  // the web process the next view joins
  pages_["/blue.html"] = html(
      "<!doctype html><html><head><meta charset=\"utf-8\"></head>"
      "<body style=\"margin: 0; background: rgb(0, 128, 255)\"></body></html>");
  WindowSpec s = spec("settings", true);
  s.url = "blue.html";
  s.width = 680;
  s.height = 660;
  // open() is not used because it waits for the page, and the handlers below must be connected
  // before the load ends. The label is therefore noted by hand for TearDown.
  labels_.push_back(s.label);
  ASSERT_TRUE(host().create(s));
  WebKitWebView* view = host().web_view("settings");
  ASSERT_NE(view, nullptr);
  struct Seen {
    bool loaded = false;
    int before_load = 0;
    int after_load = 0;
  } seen;
  g_signal_connect(view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     if (event == WEBKIT_LOAD_FINISHED) static_cast<Seen*>(data)->loaded = true;
                   }),
                   &seen);
  g_signal_connect(view, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer data) -> gboolean {
                     auto* out = static_cast<Seen*>(data);
                     // Sorts each draw by whether the load had finished by then. Returning FALSE
                     // lets the view's own drawing go on.
                     ++(out->loaded ? out->after_load : out->before_load);
                     return FALSE;
                   }),
                   &seen);
  GtkWidget* window = host().gtk_window("settings");
  // On screen at once, its page drawn once loaded.
  EXPECT_TRUE(pump_until([&] { return gtk_widget_get_mapped(window); }));
  ASSERT_TRUE(pump_until([&] { return seen.loaded; }));
  EXPECT_TRUE(pump_until([&] { return seen.after_load > 0; }));
  // Asked only after the load and a later draw have been seen, so the whole time before the load
  // has been covered.
  EXPECT_EQ(seen.before_load, 0);
  EXPECT_TRUE(pump_until([&] {
    // The middle of the 680 x 660 window, far from its edges.
    return pixel_of(window, 340, 330) == std::tuple<int, int, int>{0, 128, 255};
  })) << std::get<0>(pixel_of(window, 340, 330));
  g_signal_handlers_disconnect_by_data(view, &seen);
}

}  // namespace
}  // namespace velorin::linux_desktop

namespace velorin::linux_desktop {
namespace {

TEST(WebViewHostEngine, StartsWithTheFirstWindowAndDrawsInSoftwareWithoutAGpu) {
  test_support::ensure_gtk();
  GtkMainLoop loop;
  WebViewHost fresh(loop);
  // A host of its own is made for this test, because the shared one has started its engine with
  // its first window.
  EXPECT_FALSE(fresh.rendering()) << "the engine started before any window";
  fresh.set_request_handler([](const AppRequest&) {
    return AppResponse{200, {{"Content-Type", "text/html; charset=utf-8"}}, "<p>x</p>"};
  });
  WindowSpec s;
  s.label = "result";
  s.url = "index.html?view=result";
  s.width = 470;
  s.height = 260;
  ASSERT_TRUE(fresh.create(s));
  // Worked out anew from the same probe, so the test holds on machines with and without a GPU:
  // hardware acceleration must be off exactly when software drawing was chosen.
  const ViewRendering expected = choose_rendering(probe_gl());
  ASSERT_EQ(fresh.rendering(), std::optional<ViewRendering>(expected));
  WebKitSettings* settings = webkit_web_view_get_settings(fresh.web_view("result"));
  EXPECT_EQ(webkit_settings_get_hardware_acceleration_policy(settings) ==
                WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER,
            expected == ViewRendering::Software);
  (void)fresh.destroy("result");
  // Runs what the destruction left queued while the host and its loop still exist.
  test_support::pump_pending();
}

// The icon as the window manager reads it: width, height, then one ARGB value per pixel.
std::vector<unsigned long> net_wm_icon(NativeWindow window) {
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> out;
  // The length limit counts 32-bit units, so 1 << 20 leaves ample room for the 2 + 48 x 48 = 2306
  // values of the icon. A window without the property gives an empty vector, on which the caller
  // polls.
  if (XGetWindowProperty(display, static_cast<Window>(window),
                         XInternAtom(display, "_NET_WM_ICON", False), 0, 1 << 20, False,
                         XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
      data && format == 32) {
    // Xlib hands 32-bit items over as longs, sign-extended.
    const auto* values = reinterpret_cast<const long*>(data);
    // The mask takes away the sign extension: a pixel with alpha 255 would otherwise have its
    // upper 32 bits set and compare unequal.
    for (unsigned long i = 0; i < count; ++i) out.push_back(values[i] & 0xFFFFFFFFul);
  }
  if (data) XFree(data);
  return out;
}

TEST_F(WebViewHostTest, WindowsCarryTheDefaultIconAtItsSize) {
  EXPECT_EQ(host().large_icon_size(), 48) << "GTK's dialog icon size";
  RgbaImage icon{{}, 48, 48};
  // Gives the pixels changing values, so that shifted rows or swapped channels show: red follows
  // the index and wraps at 256, green is the row, and alpha alternates between 128 and 255. Pixel
  // 300 has red 44 and green 6.
  for (size_t i = 0; i < 48 * 48; ++i)
    icon.pixels.insert(icon.pixels.end(), {static_cast<uint8_t>(i), static_cast<uint8_t>(i / 48),
                                           0x5a, static_cast<uint8_t>(i % 2 ? 255 : 128)});
  host().set_default_icon(icon);
  open(spec("result", true));
  // Taken away once the window exists. That window must keep its icon, and the one made at the end
  // must get none.
  host().set_default_icon(std::nullopt);

  GdkPixbuf* pixbuf = gtk_window_get_icon(GTK_WINDOW(host().gtk_window("result")));
  ASSERT_NE(pixbuf, nullptr);
  ASSERT_EQ(gdk_pixbuf_get_width(pixbuf), 48);
  ASSERT_EQ(gdk_pixbuf_get_height(pixbuf), 48);
  ASSERT_TRUE(gdk_pixbuf_get_has_alpha(pixbuf));
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  // Compared row by row because a pixbuf's rows may be padded beyond their 192 bytes of pixels,
  // while the source image has none.
  for (size_t y = 0; y < 48; ++y)
    ASSERT_EQ(0, std::memcmp(pixels + y * stride, &icon.pixels[y * 48 * 4], 48 * 4)) << "row " << y;

  auto native = host().native_handle("result");
  ASSERT_TRUE(native) << native.error();
  std::vector<unsigned long> property;
  ASSERT_TRUE(pump_until([&] { return !(property = net_wm_icon(*native)).empty(); }));
  ASSERT_EQ(property.size(), 2u + 48 * 48);
  EXPECT_EQ(property[0], 48u);
  EXPECT_EQ(property[1], 48u);
  // The first two pixels cover both alpha values, and the last shows that the image arrived
  // complete.
  for (size_t i : {size_t{0}, size_t{1}, size_t{48 * 48 - 1}}) {
    const uint8_t* p = &icon.pixels[i * 4];
    using Value = unsigned long;
    // Red, green, blue, alpha bytes become one ARGB number. Pixel 1 has red 1, green 0, blue 0x5a
    // and alpha 255, which makes 0xff01005a.
    const Value argb = (Value{p[3]} << 24) | (Value{p[0]} << 16) | (Value{p[1]} << 8) | p[2];
    EXPECT_EQ(property[2 + i], argb) << "pixel " << i;
  }

  // A window made once the default is gone has none.
  open(spec("menu"));
  EXPECT_EQ(gtk_window_get_icon(GTK_WINDOW(host().gtk_window("menu"))), nullptr);
}

// ---- under a real window manager ------------------------------------------------------------
// Openbox, started here: bringing a window to the front with the focus, focus events, and the
// built-in move and maximise a page asks for.

Window window_property(Window window, const char* name) {
  // Reads one window id from a property and gives 0 when the window, the property or the expected
  // type is missing.
  GdkDisplay* gdk_display = gdk_display_get_default();
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_display);
  Atom atom = XInternAtom(display, name, False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  Window value = 0;
  // Without the trap GDK would end the program on the X error that a window destroyed in the
  // meantime causes.
  gdk_x11_display_error_trap_push(gdk_display);  // the window may be gone
  if (XGetWindowProperty(display, window, atom, 0, 1, False, XA_WINDOW, &type, &format, &count,
                         &after, &data) == 0 &&
      data && count == 1 && format == 32)
    value = *reinterpret_cast<Window*>(data);
  gdk_x11_display_error_trap_pop_ignored(gdk_display);
  // Data may have been allocated even when its count or format was not accepted.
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
  // The check window has to name itself. After a manager was killed, the root may still point to a
  // window that is gone, or to an id that something else now uses.
  return check != 0 && window_property(check, "_NET_SUPPORTING_WM_CHECK") == check;
}

// Presses, moves and releases the pointer as a user would.
void xdotool(const std::vector<std::string>& args) {
  // The array holds pointers into args and ends with null, as spawning requires. The call waits
  // for xdotool to finish, so the strings outlive their use and the steps keep their order.
  std::vector<const char*> argv{"xdotool"};
  for (const auto& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  gint status = -1;
  ASSERT_TRUE(g_spawn_sync(nullptr, const_cast<char**>(argv.data()), nullptr, G_SPAWN_SEARCH_PATH,
                           nullptr, nullptr, nullptr, nullptr, &status, nullptr));
  // An ASSERT in a helper leaves the helper only; the failure is recorded and the calling test
  // goes on.
  ASSERT_EQ(status, 0);
}

// Runs the host under openbox, which is started once for the suite and ended after it. Focus
// changes and the built-ins a page asks for go through the window manager, so the tests compare
// what the host reports with what the manager publishes on the root window.
class WindowManagerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ensure_gtk();
    // A second manager could not take over the display, and the tests would then be talking to an
    // unknown one.
    ASSERT_FALSE(window_manager_runs()) << "another window manager runs on this display";
    wm_ = new Child({"openbox", "--sm-disable"}, {}, "", true);
    ASSERT_TRUE(pump_until(window_manager_runs)) << "openbox did not start";
    // It announces itself before it manages new windows: wait until it gives one the focus.
    GtkWidget* probe = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_show(probe);
    const bool ready = pump_until([&] {
      GdkWindow* window = gtk_widget_get_window(probe);
      if (root_window_property("_NET_ACTIVE_WINDOW") == GDK_WINDOW_XID(window)) return true;
      // Asked again at each poll, with the server's present time: a window manager may turn down a
      // focus request whose time is older than the last user action.
      gtk_window_present_with_time(GTK_WINDOW(probe), gdk_x11_get_server_time(window));
      return false;
    });
    // Destroyed before the result is asserted, so the probe does not stay behind when openbox
    // failed.
    gtk_widget_destroy(probe);
    ASSERT_TRUE(ready) << "openbox does not give windows the focus";
    loop_ = new GtkMainLoop();
    host_ = new WebViewHost(*loop_);
  }
  static void TearDownTestSuite() {
    // The host goes before the loop it uses, and both go while openbox still runs, so the windows
    // are closed under a working manager.
    delete host_;
    host_ = nullptr;
    delete loop_;
    loop_ = nullptr;
    delete wm_;  // ends openbox
    wm_ = nullptr;
    pump_pending();
  }

  void SetUp() override {
    // The page is a bar 60 pixels high along the top and nothing else. The drag test presses
    // within it, so its height ties in with the coordinates there.
    host_->set_request_handler([](const AppRequest&) {
      return AppResponse{200,
                         {{"Content-Type", "text/html; charset=utf-8"}},
                         "<!doctype html><html><body style=\"margin:0\">"
                         "<div id=\"bar\" style=\"height:60px;background:#345\"></div>"
                         "</body></html>"};
    });
    // Keeps the order of focus changes as readable text, "in result" or "out settings"; other
    // events are ignored.
    host_->set_event_handler([this](const std::string& label, WindowEvent& event) {
      if (event.kind == WindowEventKind::Focused) focus_.push_back("in " + label);
      if (event.kind == WindowEventKind::Unfocused) focus_.push_back("out " + label);
    });
    // Allows everything and keeps the names, so a test can wait until the page's request has
    // reached the host.
    host_->set_builtin_guard([this](const std::string&, const std::string&, const std::string& c) {
      builtins_.push_back(c);
      return ok();
    });
  }
  void TearDown() override {
    // A fixed list instead of recorded labels: a test that opens a window under another label has
    // to add it here.
    for (const char* label : {"result", "settings", "menu"})
      if (host_->exists(label)) (void)host_->destroy(label);
    host_->set_event_handler({});
    host_->set_builtin_guard({});
    pump_pending();
  }

  // Creates a 400 x 300 window at the given place and waits for its page. The position is set
  // right after the creation, so the tests still wait for the manager to carry it out.
  WebKitWebView* open(const std::string& label, bool visible, Position at) {
    WindowSpec s = testing::page_window_spec(label, 400, 300);
    s.resizable = true;
    s.visible = visible;
    EXPECT_TRUE(host_->create(s));
    EXPECT_TRUE(host_->set_outer_position(label, at));
    WebKitWebView* view = host_->web_view(label);
    EXPECT_TRUE(view && wait_for_page(view));
    return view;
  }

  // What the window manager says has the focus, which is independent of the events the host
  // reports.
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
  // The second window is opened only once the first has the focus; otherwise there would be no
  // focus to take away, and "out settings" might not come.
  ASSERT_TRUE(pump_until([&] { return active() == xid("settings"); }))
      << active() << " " << xid("settings");
  ASSERT_NE(open("result", false, {600, 200}), nullptr);
  EXPECT_FALSE(host_->is_visible("result").value());

  // Focusing a hidden window shows it as well: no show() comes before.
  ASSERT_TRUE(host_->focus("result"));
  EXPECT_TRUE(host_->is_visible("result").value());
  ASSERT_TRUE(pump_until([&] { return active() == xid("result"); }));
  // Waited for apart from the root property, because the manager's announcement and the focus
  // event reach the program separately.
  ASSERT_TRUE(pump_until([&] { return !focus_.empty() && focus_.back() == "in result"; }))
      << ::testing::PrintToString(focus_);
  EXPECT_THAT(focus_, Contains("out settings"));

  // And back, while the other one stays on screen.
  ASSERT_TRUE(host_->focus("settings"));
  // Settings was covered but still on screen, so this is the plain case of raising a window
  // without showing it.
  ASSERT_TRUE(pump_until([&] { return active() == xid("settings"); }));
  ASSERT_TRUE(pump_until([&] { return focus_.back() == "in settings"; }));
}

TEST_F(WindowManagerTest, APageMovesAndMaximisesItsWindow) {
  WebKitWebView* view = open("result", true, {200, 200});
  ASSERT_NE(view, nullptr);
  // The pointer positions below are worked out from 200, 200, so the window has to be there before
  // the first press.
  ASSERT_TRUE(pump_until([&] {
    auto p = host_->outer_position("result");
    return active() == xid("result") && p && p->x == 200 && p->y == 200;
  }));
  // The page's side of a custom title bar: the browser counts presses in e.detail, so the second
  // press of a double click maximises and a single one starts a drag.
  ASSERT_TRUE(run_js(view,
                     "document.getElementById('bar').addEventListener('mousedown', e => {"
                     "  if (e.button !== 0) return;"
                     "  if (e.detail === 2) window.__VELORIN__.toggleMaximize();"
                     "  else window.__VELORIN__.startDragging(); });"
                     "return true;"));

  // Press on the page's header, drag, let go: the window follows the pointer.
  xdotool({"mousemove", "250", "220"});
  xdotool({"mousedown", "1"});
  // The press has to travel through the page to the host first; moving before that would be a
  // plain pointer movement.
  ASSERT_TRUE(pump_until([&] { return builtins_.size() == 1; }));
  EXPECT_EQ(builtins_[0], kBuiltinStartDragging);
  // The window manager takes the pointer over some moments after it is asked: move in steps.
  for (int step = 1; step <= 10; ++step)
    xdotool({"mousemove", std::to_string(250 + 30 * step), std::to_string(220 + 20 * step)});
  xdotool({"mouseup", "1"});
  // The pointer went from 250, 220 to 550, 420, that is by 300 and 200, so the window goes from
  // 200, 200 to 500, 400.
  EXPECT_TRUE(pump_until([&] {
    auto p = host_->outer_position("result");
    return p && p->x == 500 && p->y == 400;
  })) << host_->outer_position("result")->x
      << "," << host_->outer_position("result")->y;

  // A double press there maximises it.
  xdotool({"mousemove", "600", "430"});
  xdotool({"click", "--repeat", "2", "--delay", "50", "1"});
  EXPECT_TRUE(pump_until([&] {
    return gtk_window_is_maximized(GTK_WINDOW(host_->gtk_window("result")));
  })) << ::testing::PrintToString(builtins_);
  // The first press of the pair asks for a drag as well, so the list holds more than this one name
  // and is searched, not compared.
  EXPECT_THAT(builtins_, Contains(std::string(kBuiltinToggleMaximize)));
}

}  // namespace
}  // namespace velorin::linux_desktop
