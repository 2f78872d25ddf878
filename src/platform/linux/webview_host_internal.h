#pragma once
// What the pieces of the web view host share: the record of one window and its view, and the
// few helpers that more than one piece calls.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/webview_host.h"
#include "platform/window_requests.h"

namespace velorin::linux_desktop {

// Each piece of the host keeps the state of a view that it alone looks after in a record of its
// own, a member of the view named after the piece.

// webview_bridge.cpp: what the page's calls and events need.
struct BridgeState {
  // The button press that is still held on the page: a page starts a move or an edge resize
  // from its mousedown, and the window manager needs that press to follow it.
  bool pressed = false;
  guint button = 0;
  double x_root = 0;
  double y_root = 0;
  guint32 press_time = 0;
  // The left button's last press and the release after it, in the screen's physical pixels
  // (the events' logical positions times the scale; a page has them only to whole CSS pixels).
  std::optional<Point> left_pressed;
  std::optional<Point> left_released;
  // Events for the page held until the main loop's turn is over, then sent in one page call
  // (see send_held_events): each an element of a JSON array, `[event,payload]`, comma separated.
  std::string held_events;
  bool held_send_posted = false;
  // The names of the events sent to the window itself while they wait (see events_held), each
  // once: the page loaded again gets them once it listens for each.
  std::vector<std::string> held_names;
  // The page's calls not yet answered, and how many it has made.
  int unanswered = 0;
  uint64_t calls = 0;
};

// webview_first_draw.cpp: the first frames, the hiding and the frame pool.
struct FirstDrawState {
  // Until the first show: the offscreen window that holds the web view meanwhile, and the
  // handler that keeps the view from drawing into it.
  GtkWidget* offscreen = nullptr;
  gulong offscreen_draw = 0;
  // A window made visible draws its view only once the page has loaded (see hold_first_draw).
  gulong held_draw = 0;
  gulong held_load = 0;
  // A hide that waits for the page to draw itself blank; a show or a later hide supersedes it.
  bool hiding = false;
  uint64_t hide_round = 0;
  bool blanked = false;
  // A pop-up's image in cairo's X shared-memory pool, kept from its first show (see
  // keep_frame_pool); nothing draws into it.
  struct SurfaceUnref {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
  };
  std::unique_ptr<cairo_surface_t, SurfaceUnref> pool_hold;
  gulong pool_follows_size = 0;  // the window's size-allocate handler that keeps it at its size
};

// webview_geometry.cpp: the size and place (logical pixels) last asked of the window manager and
// not yet carried out: reads answer with them, so that a placement made right after a resize
// sees the new size.
struct GeometryState {
  WindowRequests<Size> sizes;
  WindowRequests<Position> positions;
  // Where the program put a pop-up for the show on its way, until it is on the screen.
  std::optional<Position> show_place;
};

// webview_create.cpp, the recovery: its web process ended, and its page is being loaded anew
// (see recover_page). `losses` counts the ends since a page last finished loading in it; a page
// that ended it too often is given up on until the window's next use.
struct RecoveryState {
  bool reloading = false;
  bool recovery_queued = false;
  int losses = 0;
  bool given_up = false;
  // A page given up on that gets its events only as they are sent, loaded once more at a use of
  // its window (see retry_given_up_page): the events wait until the page listens for them, and
  // the window's showing until the page has done what it does with them.
  bool holding_events = false;
  bool holding_showing = false;
  bool show_asked = false;
  bool focus_asked = false;
  uint64_t hold_round = 0;
  uint64_t calls_before = 0;  // the page's calls when it was last given two frames
};

// One window and its web view. Signal handlers get a pointer to it; the host's table owns it,
// and replies still in flight hold it weakly.
struct WebViewHost::View : std::enable_shared_from_this<WebViewHost::View> {
  WebViewHost* host = nullptr;
  WindowSpec spec;
  GtkWidget* window = nullptr;
  WebKitWebView* web_view = nullptr;
  WebKitUserContentManager* content = nullptr;  // our own reference
  BridgeState bridge;
  FirstDrawState first_draw;
  GeometryState geometry;
  RecoveryState recovery;
};

using ViewRef = std::weak_ptr<WebViewHost::View>;

// webview_host.cpp
Unexpected<std::string> missing(const std::string& label);
guint32 user_time(GtkWidget* window);
// What a show and a focus do with a window whose page is ready.
void put_on_screen(WebViewHost::View& view);
void give_focus(WebViewHost::View& view);

// webview_create.cpp
// Its web process ended and its page has not finished loading anew since.
bool page_reloading(const WebViewHost::View& view);
// Events for its page wait: it was given up on and gets its events only as they are sent, or it
// is loaded again and does not yet listen for them.
bool events_held(const WebViewHost::View& view);
// A show (or, with `focus`, a focus) of a window that waits for its page loaded again is carried
// out once the page is ready: true when it waits.
bool hold_showing(WebViewHost::View& view, bool focus);
// A show or a focus is waiting: the window counts as shown.
bool showing_held(const WebViewHost::View& view);
// A hide calls off the show or the focus that waits.
void drop_held_showing(WebViewHost::View& view);
// The page loaded again has finished loading.
void await_listening(WebViewHost::View& view);

// webview_geometry.cpp
void hold_size(GtkWindow* window, int width, int height);
Size logical_size(const WebViewHost::View& view);
// The geometry the X server tells; the asks it carries out are no longer pending.
void note_configured(WebViewHost::View& view, Size size, Position position);
// The window manager and the user decide the window's geometry from here on.
void forget_requests(WebViewHost::View& view);
// What the window is to the window manager (its spec's role), told before it is first shown.
void set_role(WebViewHost::View& view);
// Just before the window is shown: a picker asks to cover the monitor it is put on, a pop-up
// keeps where the program put it.
void place_for_show(WebViewHost::View& view);
// The window is on the screen.
void placed_by_manager(WebViewHost::View& view);

// webview_bridge.cpp
// The arguments {"events": `events`} of a page function, a reference to let go after the call.
GVariant* events_argument(const std::string& events);
// Sends the events held for the page now, before anything else goes to it.
void send_held_events(WebViewHost::View& view);
// The button press on the page that a move or a resize follows, and its release.
void note_press(WebViewHost::View& view, const GdkEventButton& event);
// The release of a button on the page: its press is let go, and a left press's drag ends.
void note_release(WebViewHost::View& view, const GdkEventButton& event);
void let_go_press(WebViewHost::View& view);

// webview_first_draw.cpp
// A call into a view's page, or a timer, whose `then` runs if the view is still there.
struct ViewCall {
  ViewRef view;
  uint64_t round = 0;
  void (*then)(WebViewHost::View&, uint64_t) = nullptr;
  int ticks = 0;
};
// Runs the function `body` in the page, with `arguments` (a vardict, or null), then the call's
// `then`, whatever the page answers.
void call_then(WebKitWebView* web_view, const char* body, ViewCall* call,
               GVariant* arguments = nullptr);
// The call's `then`, `ms` from now.
void call_after(guint ms, ViewCall* call);
void start_prepaint(const std::shared_ptr<WebViewHost::View>& view, Size size);
// Once: a second call while the draw is held changes nothing.
void hold_first_draw(const std::shared_ptr<WebViewHost::View>& view);
bool hide_after_blank(const std::shared_ptr<WebViewHost::View>& view);
void reveal(WebViewHost::View& view);
void keep_frame_pool(WebViewHost::View& view);
// A hide waits for the page to draw itself blank.
bool hide_pending(const WebViewHost::View& view);
void forget_blank(WebViewHost::View& view);
// A page loaded anew draws offscreen while its window is hidden, and is held from drawing in a
// window on screen until it has loaded.
void draw_page_anew(const std::shared_ptr<WebViewHost::View>& view);
void resize_prepaint(WebViewHost::View& view, int width, int height);
// The view is let go: its offscreen window goes, and its held draw with the view's handlers.
void drop_first_draw(WebViewHost::View& view);

}  // namespace velorin::linux_desktop
