#include "platform/linux/webview_host.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>
// Xlib's macro of that name would hide the result type.
#undef Status

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>

#include "platform/app_origin.h"
#include "platform/linux/bridge.h"
#include "platform/linux/web_policy.h"
#include "platform/linux/webview_origin.h"
#include "platform/window_requests.h"

namespace velorin::linux_desktop {

// One window and its web view. Signal handlers get a pointer to it; the host's table owns it,
// and replies still in flight hold it weakly.
struct WebViewHost::View : std::enable_shared_from_this<WebViewHost::View> {
  WebViewHost* host = nullptr;
  WindowSpec spec;
  GtkWidget* window = nullptr;
  WebKitWebView* web_view = nullptr;
  WebKitUserContentManager* content = nullptr;  // our own reference
  // The button press that is still held on the page: a page starts a move or an edge resize
  // from its mousedown, and the window manager needs that press to follow it.
  bool pressed = false;
  guint button = 0;
  double x_root = 0;
  double y_root = 0;
  guint32 press_time = 0;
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
  // The size and place (logical pixels) last asked of the window manager and not yet carried
  // out: reads answer with them, so that a placement made right after a resize sees the new size.
  WindowRequests<Size> sizes;
  WindowRequests<Position> positions;
  // Its web process ended: its page is being loaded anew (see recover_page). `losses` counts the
  // ends since a page last finished loading in it.
  bool reloading = false;
  bool recovery_queued = false;
  int losses = 0;
};

namespace {

Unexpected<std::string> missing(const std::string& label) {
  return fail("no window labelled " + label);
}

std::string app_address(const std::string& url) {
  std::string_view path = url;
  if (path.starts_with('/')) path.remove_prefix(1);
  return fmt::format("{}/{}", kAppOrigin, path);
}

// The reply channel of one page call. It answers once: a second reply is dropped, a call whose
// last holder goes away unanswered is answered with an error, and a reply for a window that is
// gone is dropped. Whatever thread replies, the page is answered on the main thread: at once
// when the reply is given there, else through the main loop's queue, in the order of posting
// with everything else sent there.
class PendingReply {
 public:
  PendingReply(MainLoop& main_loop, std::string name, WebKitScriptMessageReply* reply,
               JSCContext* context, std::weak_ptr<WebViewHost::View> view)
      : main_loop_(main_loop),
        name_(std::move(name)),
        reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))),
        view_(std::move(view)) {}
  ~PendingReply() {
    if (!done_.exchange(true))
      deliver(CommandReply{false, nullptr, "Command " + name_ + " ended without a reply"});
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  void send(CommandReply reply) {
    if (done_.exchange(true)) return;
    deliver(std::move(reply));
  }

 private:
  void deliver(CommandReply reply) {
    auto answer = [text = reply_envelope(reply), message = reply_, context = context_,
                   view = view_] {
      if (!view.expired()) {
        JSCValue* value = jsc_value_new_string(context, text.c_str());
        webkit_script_message_reply_return_value(message, value);
        g_object_unref(value);
      }
      webkit_script_message_reply_unref(message);
      g_object_unref(context);
    };
    if (main_loop_.on_main_thread())
      answer();
    else
      main_loop_.post(std::move(answer));
  }

  MainLoop& main_loop_;
  const std::string name_;
  WebKitScriptMessageReply* const reply_;
  JSCContext* const context_;
  const std::weak_ptr<WebViewHost::View> view_;
  std::atomic<bool> done_{false};
};

std::optional<GdkWindowEdge> parse_edge(const std::string& edge) {
  static const std::pair<const char*, GdkWindowEdge> kEdges[] = {
      {"n", GDK_WINDOW_EDGE_NORTH},       {"s", GDK_WINDOW_EDGE_SOUTH},
      {"e", GDK_WINDOW_EDGE_EAST},        {"w", GDK_WINDOW_EDGE_WEST},
      {"ne", GDK_WINDOW_EDGE_NORTH_EAST}, {"nw", GDK_WINDOW_EDGE_NORTH_WEST},
      {"se", GDK_WINDOW_EDGE_SOUTH_EAST}, {"sw", GDK_WINDOW_EDGE_SOUTH_WEST},
  };
  for (const auto& [name, value] : kEdges)
    if (edge == name) return value;
  return std::nullopt;
}

// A timestamp of "now" from the X server, which window managers accept as user activity when
// asked to raise and focus a window. Only ever asked on a window of our own: on the root
// window the call waits for ever.
guint32 user_time(GtkWidget* window) {
  if (!GDK_IS_X11_DISPLAY(gtk_widget_get_display(window))) return GDK_CURRENT_TIME;
  gtk_widget_realize(window);
  return gdk_x11_get_server_time(gtk_widget_get_window(window));
}

// A window the user may not resize. GTK's own non-resizable windows take their size from
// their content and ignore a resize by the program, which the program needs (window fitting):
// so the window stays resizable for GTK and the window manager is told its one allowed size.
void hold_size(GtkWindow* window, int width, int height) {
  GdkGeometry geometry{};
  geometry.min_width = geometry.max_width = width;
  geometry.min_height = geometry.max_height = height;
  gtk_window_set_geometry_hints(window, nullptr, &geometry,
                                static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
}

// The window's size and place in logical pixels, with what is still to be carried out.
Size logical_size(const WebViewHost::View& view) {
  if (const auto asked = view.sizes.pending()) return *asked;
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(view.window), &width, &height);
  return Size{width, height};
}

Position logical_position(const WebViewHost::View& view) {
  if (const auto asked = view.positions.pending()) return *asked;
  int x = 0, y = 0;
  gtk_window_get_position(GTK_WINDOW(view.window), &x, &y);
  return Position{x, y};
}

bool refused_menu_action(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_VIDEO_LINK_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_AUDIO_LINK_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT:
      return true;
    default:
      return false;
  }
}

}  // namespace

// --- pixels ---

int32_t PixelScale::to_physical(double logical) const {
  return saturate_to_int32(std::round(logical * factor));
}

int PixelScale::to_logical(int32_t physical) const {
  const int f = factor > 0 ? factor : 1;
  const int64_t p = physical;
  return static_cast<int>(p >= 0 ? p / f : -((-p + f - 1) / f));
}

Rect PixelScale::to_physical(const Rect& logical) const {
  return Rect{to_physical(logical.x), to_physical(logical.y), to_physical(logical.width),
              to_physical(logical.height)};
}

namespace {

// Only a compositor makes the clear parts of a window see-through; without one they come out
// opaque, so the page is told to draw its card edge to edge, square (the class "flat" on its
// root element), from the start of every load and again whenever compositing starts or stops.
bool see_through(GtkWidget* window) {
  GdkScreen* screen = gtk_widget_get_screen(window);
  GdkVisual* rgba = gdk_screen_get_rgba_visual(screen);
  return rgba && gtk_widget_get_visual(window) == rgba && gdk_screen_is_composited(screen);
}

std::string flat_script(bool flat) {
  return std::string("document.documentElement.classList.toggle('flat', ") +
         (flat ? "true" : "false") + ");";
}

void install_page_scripts(WebKitUserContentManager* content, const std::string& label, bool flat) {
  webkit_user_content_manager_remove_all_scripts(content);
  for (const std::string& source : {bridge_script(label), flat_script(flat)}) {
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
}

void show_compositing(WebKitWebView* web_view, GtkWidget* window) {
  const bool clear = see_through(window);
  const GdkRGBA background = clear ? GdkRGBA{0, 0, 0, 0} : GdkRGBA{1, 1, 1, 1};
  webkit_web_view_set_background_color(web_view, &background);
  webkit_web_view_evaluate_javascript(web_view, flat_script(!clear).c_str(), -1, nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

}  // namespace

// --- signal handlers; each gets the View it was connected with ---

struct ViewSignals {
  static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                WebKitPolicyDecisionType type, gpointer) {
    // Raised for subframes too: they are held to the same rule.
    return decide_web_policy(decision, type,
                             [](const char* uri) { return allow_app_navigation(uri); });
  }

  static GtkWidget* create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  static gboolean permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
    webkit_permission_request_deny(request);
    return TRUE;
  }

  static gboolean context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                               WebKitHitTestResult*, gpointer) {
    std::vector<WebKitContextMenuItem*> refused;
    for (GList* it = webkit_context_menu_get_items(menu); it; it = it->next) {
      auto* item = static_cast<WebKitContextMenuItem*>(it->data);
      if (refused_menu_action(webkit_context_menu_item_get_stock_action(item)))
        refused.push_back(item);
    }
    for (auto* item : refused) webkit_context_menu_remove(menu, item);
    // Nothing left but separators: no menu at all.
    for (GList* it = webkit_context_menu_get_items(menu); it; it = it->next)
      if (!webkit_context_menu_item_is_separator(static_cast<WebKitContextMenuItem*>(it->data)))
        return FALSE;
    return TRUE;
  }

  static gboolean button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* view = static_cast<WebViewHost::View*>(data);
    if (event->type == GDK_BUTTON_PRESS) {
      view->pressed = true;
      view->button = event->button;
      view->x_root = event->x_root;
      view->y_root = event->y_root;
      view->press_time = event->time;
    }
    return FALSE;
  }

  static gboolean button_release(GtkWidget*, GdkEventButton*, gpointer data) {
    static_cast<WebViewHost::View*>(data)->pressed = false;
    return FALSE;
  }

  static gboolean script_message(WebKitUserContentManager*, JSCValue* value,
                                 WebKitScriptMessageReply* reply, gpointer data) {
    auto* view = static_cast<WebViewHost::View*>(data);
    view->host->on_message(*view, value, reply);
    return TRUE;
  }

  static gboolean delete_event(GtkWidget*, GdkEvent*, gpointer data) {
    auto* view = static_cast<WebViewHost::View*>(data);
    WindowEvent event{WindowEventKind::CloseRequested};
    view->host->window_event(view->spec.label, event);
    return event.prevent_close;
  }

  static gboolean focus_in(GtkWidget*, GdkEvent*, gpointer data) {
    auto* view = static_cast<WebViewHost::View*>(data);
    WindowEvent event{WindowEventKind::Focused};
    view->host->window_event(view->spec.label, event);
    return FALSE;
  }

  static gboolean focus_out(GtkWidget*, GdkEvent*, gpointer data) {
    auto* view = static_cast<WebViewHost::View*>(data);
    WindowEvent event{WindowEventKind::Unfocused};
    view->host->window_event(view->spec.label, event);
    return FALSE;
  }

  // The X server tells the window's new geometry (GTK's own handler, after this one, ends the
  // emission).
  static gboolean configured(GtkWidget* window, GdkEventConfigure* event, gpointer data) {
    auto* view = static_cast<WebViewHost::View*>(data);
    view->sizes.seen(Size{event->width, event->height});
    int x = 0, y = 0;
    gtk_window_get_position(GTK_WINDOW(window), &x, &y);
    view->positions.seen(Position{x, y});
    return FALSE;
  }

  static void web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                     gpointer data) {
    auto* view = static_cast<WebViewHost::View*>(data);
    view->host->lose_page(*view, static_cast<int>(reason));
  }

  static void load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    auto* view = static_cast<WebViewHost::View*>(data);
    view->reloading = false;
    view->losses = 0;
  }

  static void destroyed(GtkWidget*, gpointer data) {
    auto* view = static_cast<WebViewHost::View*>(data);
    view->host->forget(*view);
  }

  static void composited_changed(GdkScreen*, gpointer data) {
    for (auto& [label, view] : static_cast<WebViewHost*>(data)->views_) {
      install_page_scripts(view->content, label, !see_through(view->window));
      show_compositing(view->web_view, view->window);
    }
  }

  static void download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
    webkit_download_cancel(download);
  }

  static void scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    static_cast<WebViewHost*>(data)->serve(request);
  }
};

// --- first frame before the first show; blank before hiding ---

namespace {

using ViewRef = std::weak_ptr<WebViewHost::View>;

constexpr const char* kBlankPage =
    "document.documentElement.style.visibility = 'hidden';"
    "return new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => "
    "resolve(true))));";
constexpr const char* kRevealPage = "document.documentElement.style.visibility = ''; return true;";
constexpr guint kBlankLimitMs = 200;  // a page that does not answer is hidden anyway

struct ViewCall {
  ViewRef view;
  uint64_t round = 0;
  void (*then)(WebViewHost::View&, uint64_t) = nullptr;
  int ticks = 0;
};

void call_then(WebKitWebView* web_view, const char* body, ViewCall* call) {
  webkit_web_view_call_async_javascript_function(
      web_view, body, -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<ViewCall> call(static_cast<ViewCall*>(data));
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, nullptr);
        auto view = call->view.lock();
        if (value) {
          if (view) view->host->keep_script_context(value);
          g_object_unref(value);
        }
        if (view) call->then(*view, call->round);
      },
      call);
}

// The call's `then`, `ms` from now, if its view is still there.
void call_after(guint ms, ViewCall* call) {
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, ms,
      [](gpointer data) -> gboolean {
        auto* call = static_cast<ViewCall*>(data);
        if (auto view = call->view.lock()) call->then(*view, call->round);
        return G_SOURCE_REMOVE;
      },
      call, [](gpointer data) { delete static_cast<ViewCall*>(data); });
}

// Moves the web view from its offscreen window into its own window; once, at the first show.
void end_prepaint(WebViewHost::View& view) {
  if (!view.offscreen) return;
  GtkWidget* web_view = GTK_WIDGET(view.web_view);
  g_signal_handler_disconnect(web_view, view.offscreen_draw);
  view.offscreen_draw = 0;
  g_object_ref(web_view);
  gtk_container_remove(GTK_CONTAINER(view.offscreen), web_view);
  gtk_container_add(GTK_CONTAINER(view.window), web_view);
  g_object_unref(web_view);
  gtk_widget_destroy(view.offscreen);
  view.offscreen = nullptr;
  gtk_widget_grab_focus(web_view);
}

// A window that is made hidden would draw its page's first frame only when first shown, which
// takes several times longer than any later show: until its first show the page lives in an
// offscreen window, which nobody sees, and draws there whatever it shows. A page that has not yet
// been on screen is kept drawn, so its engine has nothing of a hidden page's to clean up while
// the program is idle after start.
void start_prepaint(const std::shared_ptr<WebViewHost::View>& view, Size size) {
  GtkWidget* web_view = GTK_WIDGET(view->web_view);
  view->offscreen = gtk_offscreen_window_new();
  gtk_window_set_default_size(GTK_WINDOW(view->offscreen), std::max(1, size.width),
                              std::max(1, size.height));
  g_object_ref(web_view);
  gtk_container_remove(GTK_CONTAINER(view->window), web_view);
  gtk_container_add(GTK_CONTAINER(view->offscreen), web_view);
  g_object_unref(web_view);
  // Nobody sees the offscreen window, so the view does not draw into it: the engine keeps the
  // page's frames all the same. A view that draws while its window is not the active one has
  // its frames dropped ten seconds later, which would wake both processes in the idle time after
  // start and make the first show wait for the page to draw again.
  view->offscreen_draw = g_signal_connect(
      web_view, "draw",
      G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer) -> gboolean { return TRUE; }), nullptr);
  // Shown for the engine's sake only: kept off the windows that assistive technologies list,
  // which leave out a redundant object. The list takes that role into account only for windows
  // shown after it was made, so it is made first. The window itself is listed, by its title,
  // once it is shown.
  atk_get_root();
  atk_object_set_role(gtk_widget_get_accessible(view->offscreen), ATK_ROLE_REDUNDANT_OBJECT);
  gtk_widget_show(view->offscreen);
}

// A view related to the running web process that is drawn while its page is still being served
// waits in that first draw, up to half a second, for the web process, which waits for the page,
// which is served on this thread: the main loop stands still meanwhile. A window made visible
// therefore draws its view only once the page has loaded, or after kFirstDrawLimitMs whatever
// the page does; the window is on screen and focused from the start all the same.
constexpr guint kFirstDrawLimitMs = 3000;

void release_first_draw(WebViewHost::View& view, uint64_t = 0) {
  if (!view.held_draw) return;
  g_signal_handler_disconnect(view.web_view, view.held_draw);
  g_signal_handler_disconnect(view.web_view, view.held_load);
  view.held_draw = view.held_load = 0;
  gtk_widget_queue_draw(GTK_WIDGET(view.web_view));
}

void hold_first_draw(const std::shared_ptr<WebViewHost::View>& view) {
  GtkWidget* web_view = GTK_WIDGET(view->web_view);
  view->held_draw = g_signal_connect(
      web_view, "draw",
      G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer) -> gboolean { return TRUE; }), view.get());
  view->held_load =
      g_signal_connect(web_view, "load-changed",
                       G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                         if (event == WEBKIT_LOAD_FINISHED)
                           release_first_draw(*static_cast<WebViewHost::View*>(data));
                       }),
                       view.get());
  call_after(kFirstDrawLimitMs, new ViewCall{view, 0, &release_first_draw});
}

void finish_hide(WebViewHost::View& view, uint64_t round) {
  if (!view.hiding || view.hide_round != round) return;
  view.hiding = false;
  view.blanked = true;
  gtk_widget_hide(view.window);
}

// The page's blank frame has been drawn by the web process; the window puts it on screen at
// its next frame, and is hidden at the tick of the one after.
void blank_drawn(WebViewHost::View& view, uint64_t round) {
  if (!view.hiding || view.hide_round != round) return;
  gtk_widget_add_tick_callback(
      GTK_WIDGET(view.web_view),
      [](GtkWidget*, GdkFrameClock*, gpointer data) -> gboolean {
        auto* call = static_cast<ViewCall*>(data);
        if (++call->ticks < 2) return G_SOURCE_CONTINUE;
        if (auto view = call->view.lock()) call->then(*view, call->round);
        return G_SOURCE_REMOVE;
      },
      new ViewCall{view.weak_from_this(), round, &finish_hide},
      [](gpointer data) { delete static_cast<ViewCall*>(data); });
}

bool hide_after_blank(const std::shared_ptr<WebViewHost::View>& view) {
  // The pop-ups, made hidden to be shown again and again; the other windows go when closed.
  if (view->spec.visible || view->offscreen || view->reloading ||
      !gtk_widget_get_mapped(view->window))
    return false;
  const char* uri = webkit_web_view_get_uri(view->web_view);
  if (!uri || !allow_app_navigation(uri)) return false;
  view->hiding = true;
  const uint64_t round = ++view->hide_round;
  call_then(view->web_view, kBlankPage, new ViewCall{view, round, &blank_drawn});
  call_after(kBlankLimitMs, new ViewCall{view, round, &finish_hide});
  return true;
}

// Before the window is shown: a pending hide is called off, and a blanked page shows itself
// again (the call reaches the page before the window is mapped).
void reveal(WebViewHost::View& view) {
  end_prepaint(view);
  if (view.hiding) {
    view.hiding = false;
    ++view.hide_round;
  } else if (!view.blanked) {
    return;
  }
  view.blanked = false;
  webkit_web_view_call_async_javascript_function(view.web_view, kRevealPage, -1, nullptr, nullptr,
                                                 nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

// --- the host ---

WebViewHost::WebViewHost(MainLoop& main_loop) : main_loop_(main_loop) {
  if (GdkScreen* screen = gdk_screen_get_default())
    g_signal_connect(screen, "composited-changed", G_CALLBACK(&ViewSignals::composited_changed),
                     this);
}

void WebViewHost::start_engine() {
  if (context_) return;
  // Nothing of the pages is kept on disk, and the default context would write under $HOME.
  context_ = webkit_web_context_new_ephemeral();
  settings_ = webkit_settings_new();
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(context_, kAppScheme, &ViewSignals::scheme_request, this,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);
  g_signal_connect(context_, "download-started", G_CALLBACK(&ViewSignals::download_started),
                   nullptr);
  g_object_set(settings_, "enable-developer-extras", FALSE,
               "javascript-can-open-windows-automatically", FALSE, "allow-modal-dialogs", FALSE,
               "enable-back-forward-navigation-gestures", FALSE, nullptr);
  // On a software GL renderer the engine's GL path costs many times its CPU path; with a GPU
  // the engine's own choice is kept.
  rendering_ = choose_rendering(probe_gl());
  if (*rendering_ == ViewRendering::Software)
    webkit_settings_set_hardware_acceleration_policy(settings_,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

WebViewHost::~WebViewHost() {
  if (GdkScreen* screen = gdk_screen_get_default())
    g_signal_handlers_disconnect_by_data(screen, this);
  // Destroy without telling anyone: the handlers belong to a program that is ending.
  auto views = std::move(views_);
  for (auto& [label, view] : views) {
    g_signal_handlers_disconnect_by_data(view->window, view.get());
    g_signal_handlers_disconnect_by_data(view->web_view, view.get());
    g_signal_handlers_disconnect_by_data(view->content, view.get());
    gtk_widget_destroy(view->window);
    if (view->offscreen) gtk_widget_destroy(view->offscreen);
    g_object_unref(view->content);
  }
  if (settings_) g_object_unref(settings_);
  if (context_) g_object_unref(context_);
  if (default_icon_) g_object_unref(default_icon_);
  if (script_context_) g_object_unref(script_context_);
}

Status<> WebViewHost::check_thread() const {
  if (!main_loop_.on_main_thread()) return fail("window operation off the main thread");
  return ok();
}

WebViewHost::View* WebViewHost::find(const std::string& label) const {
  auto it = views_.find(label);
  return it == views_.end() ? nullptr : it->second.get();
}

PixelScale WebViewHost::scale_of(const View& view) const {
  return PixelScale{gtk_widget_get_scale_factor(view.window)};
}

Status<> WebViewHost::create(const WindowSpec& spec) {
  if (auto t = check_thread(); !t) return t;
  if (views_.count(spec.label)) return fail("a window labelled " + spec.label + " exists");
  start_engine();

  auto view = std::make_shared<View>();
  view->host = this;
  view->spec = spec;

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* w = GTK_WINDOW(window);
  gtk_window_set_title(w, spec.title.c_str());
  gtk_window_set_decorated(w, FALSE);
  gtk_window_set_keep_above(w, spec.always_on_top);
  gtk_window_set_skip_taskbar_hint(w, spec.skip_taskbar);
  gtk_window_set_skip_pager_hint(w, spec.skip_taskbar);
  gtk_window_set_accept_focus(w, TRUE);
  gtk_window_set_focus_on_map(w, TRUE);
  if (default_icon_) gtk_window_set_icon(w, default_icon_);
  gtk_window_set_default_size(w, std::max(1L, std::lround(spec.width)),
                              std::max(1L, std::lround(spec.height)));
  if (!spec.resizable)
    hold_size(w, static_cast<int>(std::max(1L, std::lround(spec.width))),
              static_cast<int>(std::max(1L, std::lround(spec.height))));
  if (spec.centered) gtk_window_set_position(w, GTK_WIN_POS_CENTER);

  // An alpha channel whenever the screen has one, so that the window turns see-through when a
  // compositor starts later; until then the page draws its card flat (show_compositing).
  if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window))) {
    gtk_widget_set_visual(window, rgba);
    gtk_widget_set_app_paintable(window, TRUE);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  install_page_scripts(content, spec.label, !see_through(window));
  g_signal_connect(content,
                   (std::string("script-message-with-reply-received::") + kBridgeChannel).c_str(),
                   G_CALLBACK(&ViewSignals::script_message), view.get());
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kBridgeChannel,
                                                                         nullptr);

  // A view made related to an existing one shares its web process: one for all the windows.
  WebKitWebView* related = views_.empty() ? nullptr : views_.begin()->second->web_view;
  GObject* object =
      related
          ? G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                  "user-content-manager", content, "settings", settings_, nullptr))
          : G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                  "user-content-manager", content, "settings", settings_, nullptr));
  WebKitWebView* web_view = WEBKIT_WEB_VIEW(object);
  show_compositing(web_view, window);
  g_signal_connect(web_view, "decide-policy", G_CALLBACK(&ViewSignals::decide_policy), view.get());
  g_signal_connect(web_view, "create", G_CALLBACK(&ViewSignals::create), view.get());
  g_signal_connect(web_view, "permission-request", G_CALLBACK(&ViewSignals::permission_request),
                   view.get());
  g_signal_connect(web_view, "context-menu", G_CALLBACK(&ViewSignals::context_menu), view.get());
  g_signal_connect(web_view, "button-press-event", G_CALLBACK(&ViewSignals::button_press),
                   view.get());
  g_signal_connect(web_view, "button-release-event", G_CALLBACK(&ViewSignals::button_release),
                   view.get());
  // Dropped files and links would otherwise be opened in the window.
  gtk_drag_dest_unset(GTK_WIDGET(web_view));
  if (spec.resizable && (spec.min_width || spec.min_height)) {
    gtk_widget_set_size_request(GTK_WIDGET(web_view),
                                static_cast<int>(std::lround(spec.min_width.value_or(-1))),
                                static_cast<int>(std::lround(spec.min_height.value_or(-1))));
  }
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(web_view));
  gtk_widget_show(GTK_WIDGET(web_view));
  gtk_widget_set_can_focus(GTK_WIDGET(web_view), TRUE);
  gtk_widget_grab_focus(GTK_WIDGET(web_view));

  g_signal_connect(window, "delete-event", G_CALLBACK(&ViewSignals::delete_event), view.get());
  g_signal_connect(window, "focus-in-event", G_CALLBACK(&ViewSignals::focus_in), view.get());
  g_signal_connect(window, "focus-out-event", G_CALLBACK(&ViewSignals::focus_out), view.get());
  g_signal_connect(window, "destroy", G_CALLBACK(&ViewSignals::destroyed), view.get());
  g_signal_connect(window, "configure-event", G_CALLBACK(&ViewSignals::configured), view.get());
  g_signal_connect(web_view, "web-process-terminated",
                   G_CALLBACK(&ViewSignals::web_process_terminated), view.get());
  g_signal_connect(web_view, "load-changed", G_CALLBACK(&ViewSignals::load_changed), view.get());

  view->window = window;
  view->web_view = web_view;
  view->content = content;
  views_.emplace(spec.label, view);

  if (spec.visible)
    hold_first_draw(view);
  else
    start_prepaint(view, Size{static_cast<int>(std::max(1L, std::lround(spec.width))),
                              static_cast<int>(std::max(1L, std::lround(spec.height)))});
  webkit_web_view_load_uri(web_view, app_address(spec.url).c_str());
  if (spec.visible) gtk_window_present_with_time(w, user_time(window));
  return ok();
}

// --- a web process that ends ---

namespace {

const char* ending_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "went over its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "was ended";
  }
  return "ended";
}

// A page that takes its web process down again and again, with no load finished in between, is
// given up on: its window stays empty rather than starting process after process.
constexpr int kMostLossesInARow = 5;

}  // namespace

// A view whose web process died draws nothing until its page is loaded anew, and the views share
// their process: each of them is told, and each is loaded again, in a new process, once the loop
// is back from the signal.
void WebViewHost::lose_page(View& view, int reason) {
  view.reloading = true;
  ++view.losses;
  const bool given_up = view.losses > kMostLossesInARow;
  std::fprintf(
      stderr, "velorin: the web process of the window %s %s; %s\n", view.spec.label.c_str(),
      ending_text(static_cast<WebKitWebProcessTerminationReason>(reason)),
      given_up ? "its page keeps ending it and is not loaded again" : "its page is loaded again");
  if (given_up || view.recovery_queued) return;
  view.recovery_queued = true;
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        if (auto view = static_cast<ViewRef*>(data)->lock()) {
          view->recovery_queued = false;
          view->host->recover_page(*view);
        }
        return G_SOURCE_REMOVE;
      },
      new ViewRef(view.weak_from_this()),
      [](gpointer data) { delete static_cast<ViewRef*>(data); });
}

void WebViewHost::recover_page(View& view) {
  std::shared_ptr<View> keep = view.shared_from_this();
  const std::string label = view.spec.label;
  view.pressed = false;
  // What the dead page showed is gone: a hide waiting for it to draw itself blank happens now.
  if (view.hiding) {
    view.hiding = false;
    ++view.hide_round;
    gtk_widget_hide(view.window);
  }
  view.blanked = false;
  WindowEvent event{WindowEventKind::PageLost};
  window_event(label, event);
  if (find(label) != &view) return;  // the handler let it go
  if (!view.offscreen && !gtk_widget_get_visible(view.window)) {
    // Hidden: the new page draws offscreen, as a new pop-up's does, until the next show.
    start_prepaint(keep, logical_size(view));
  } else if (gtk_widget_get_visible(view.window) && !view.held_draw) {
    hold_first_draw(keep);
  }
  webkit_web_view_load_uri(view.web_view, app_address(view.spec.url).c_str());
}

bool WebViewHost::exists(const std::string& label) const {
  return check_thread() && find(label) != nullptr;
}

Status<> WebViewHost::show(const std::string& label) {
  if (auto t = check_thread(); !t) return t;
  View* view = find(label);
  if (!view) return missing(label);
  reveal(*view);
  gtk_widget_show(view->window);
  return ok();
}

Status<> WebViewHost::hide(const std::string& label) {
  if (auto t = check_thread(); !t) return t;
  View* view = find(label);
  if (!view) return missing(label);
  view->pressed = false;
  if (!hide_after_blank(view->shared_from_this())) gtk_widget_hide(view->window);
  return ok();
}

Status<> WebViewHost::focus(const std::string& label) {
  if (auto t = check_thread(); !t) return t;
  View* view = find(label);
  if (!view) return missing(label);
  reveal(*view);
  gtk_window_present_with_time(GTK_WINDOW(view->window), user_time(view->window));
  gtk_widget_grab_focus(GTK_WIDGET(view->web_view));
  return ok();
}

Status<> WebViewHost::unminimize(const std::string& label) {
  if (auto t = check_thread(); !t) return t;
  View* view = find(label);
  if (!view) return missing(label);
  gtk_window_deiconify(GTK_WINDOW(view->window));
  return ok();
}

Status<> WebViewHost::destroy(const std::string& label) {
  if (auto t = check_thread(); !t) return t;
  View* view = find(label);
  if (!view) return missing(label);
  gtk_widget_destroy(view->window);  // "destroy" forgets it and reports Destroyed
  return ok();
}

void WebViewHost::forget(View& view) {
  auto it = views_.find(view.spec.label);
  if (it == views_.end() || it->second.get() != &view) return;
  std::shared_ptr<View> keep = it->second;
  views_.erase(it);
  g_signal_handlers_disconnect_by_data(view.window, &view);
  g_signal_handlers_disconnect_by_data(view.web_view, &view);
  view.held_draw = view.held_load = 0;
  g_signal_handlers_disconnect_by_data(view.content, &view);
  g_object_unref(view.content);
  view.content = nullptr;
  if (view.offscreen) gtk_widget_destroy(view.offscreen);
  view.offscreen = nullptr;
  WindowEvent event{WindowEventKind::Destroyed};
  window_event(view.spec.label, event);
}

void WebViewHost::window_event(const std::string& label, WindowEvent& event) {
  auto handler = event_handler_;
  if (handler) handler(label, event);
}

Result<bool> WebViewHost::is_visible(const std::string& label) const {
  if (auto t = check_thread(); !t) return fail(t.error());
  View* view = find(label);
  if (!view) return missing(label);
  // A window waiting to be hidden is hidden already for its callers.
  return gtk_widget_get_visible(view->window) && !view->hiding;
}

Result<Size> WebViewHost::inner_size(const std::string& label) const {
  if (auto t = check_thread(); !t) return fail(t.error());
  View* view = find(label);
  if (!view) return missing(label);
  const Size size = logical_size(*view);
  const PixelScale scale = scale_of(*view);
  return Size{scale.to_physical(size.width), scale.to_physical(size.height)};
}

Result<Size> WebViewHost::outer_size(const std::string& label) const {
  if (auto t = check_thread(); !t) return fail(t.error());
  View* view = find(label);
  if (!view) return missing(label);
  GdkWindow* gdk_window = gtk_widget_get_window(view->window);
  if (!gdk_window || !gtk_widget_get_mapped(view->window)) return inner_size(label);
  GdkRectangle frame;
  gdk_window_get_frame_extents(gdk_window, &frame);
  // The frame stays what it is around the size still to come. Both sizes come from the X
  // server as it is now.
  if (const auto asked = view->sizes.pending()) {
    int x = 0, y = 0, width = 0, height = 0;
    gdk_window_get_geometry(gdk_window, &x, &y, &width, &height);
    frame.width += asked->width - width;
    frame.height += asked->height - height;
  }
  const PixelScale scale = scale_of(*view);
  return Size{scale.to_physical(frame.width), scale.to_physical(frame.height)};
}

Result<Position> WebViewHost::outer_position(const std::string& label) const {
  if (auto t = check_thread(); !t) return fail(t.error());
  View* view = find(label);
  if (!view) return missing(label);
  const Position place = logical_position(*view);
  const PixelScale scale = scale_of(*view);
  return Position{scale.to_physical(place.x), scale.to_physical(place.y)};
}

Result<double> WebViewHost::scale_factor(const std::string& label) const {
  if (auto t = check_thread(); !t) return fail(t.error());
  View* view = find(label);
  if (!view) return missing(label);
  return static_cast<double>(scale_of(*view).factor);
}

Result<double> WebViewHost::page_zoom(const std::string& label) const {
  if (auto t = check_thread(); !t) return fail(t.error());
  const View* view = find(label);
  // WebKitGTK lays a page out larger by the screen's font resolution over 96 dpi (GTK's
  // gtk-xft-dpi with GDK_DPI_SCALE applied, as the screen's resolution gives it), on top of the
  // window scale, which is all the page's devicePixelRatio tells, and of the view's own zoom
  // level, which stays 1 meanwhile. The resolution follows the desktop's settings as they change.
  GdkScreen* screen = view ? gtk_widget_get_screen(view->window) : gdk_screen_get_default();
  const double resolution = screen ? gdk_screen_get_resolution(screen) : -1;
  const double by_fonts = resolution > 0 ? resolution / 96.0 : 1.0;
  const double level = view ? webkit_web_view_get_zoom_level(view->web_view) : 1.0;
  return by_fonts * (level > 0 ? level : 1.0);
}

Status<> WebViewHost::set_inner_size(const std::string& label, double width, double height) {
  if (auto t = check_thread(); !t) return t;
  View* view = find(label);
  if (!view) return missing(label);
  if (!std::isfinite(width) || !std::isfinite(height)) return fail("invalid window size");
  int w = static_cast<int>(std::lround(std::clamp(width, 1.0, 100000.0)));
  int h = static_cast<int>(std::lround(std::clamp(height, 1.0, 100000.0)));
  if (view->spec.resizable) {
    // A resizable window's minimum is its web view's size request: the size GTK keeps to.
    if (view->spec.min_width) w = std::max(w, static_cast<int>(std::lround(*view->spec.min_width)));
    if (view->spec.min_height)
      h = std::max(h, static_cast<int>(std::lround(*view->spec.min_height)));
  } else {
    hold_size(GTK_WINDOW(view->window), w, h);
  }
  int now_width = 0, now_height = 0;
  gtk_window_get_size(GTK_WINDOW(view->window), &now_width, &now_height);
  gtk_window_resize(GTK_WINDOW(view->window), w, h);
  view->sizes.ask(Size{w, h}, Size{now_width, now_height});
  // A page not yet shown lays itself out at the size it will be shown at.
  if (view->offscreen) {
    gtk_window_set_default_size(GTK_WINDOW(view->offscreen), w, h);
    gtk_widget_queue_resize(view->offscreen);
  }
  return ok();
}

Status<> WebViewHost::set_outer_position(const std::string& label, Position pos) {
  if (auto t = check_thread(); !t) return t;
  View* view = find(label);
  if (!view) return missing(label);
  const PixelScale scale = scale_of(*view);
  const Position place{scale.to_logical(pos.x), scale.to_logical(pos.y)};
  int now_x = 0, now_y = 0;
  gtk_window_get_position(GTK_WINDOW(view->window), &now_x, &now_y);
  gtk_window_move(GTK_WINDOW(view->window), place.x, place.y);
  view->positions.ask(place, Position{now_x, now_y});
  return ok();
}

Status<> WebViewHost::set_always_on_top(const std::string& label, bool on_top) {
  if (auto t = check_thread(); !t) return t;
  View* view = find(label);
  if (!view) return missing(label);
  gtk_window_set_keep_above(GTK_WINDOW(view->window), on_top);
  return ok();
}

Result<NativeWindow> WebViewHost::native_handle(const std::string& label) const {
  if (auto t = check_thread(); !t) return fail(t.error());
  View* view = find(label);
  if (!view) return missing(label);
  if (!GDK_IS_X11_DISPLAY(gtk_widget_get_display(view->window)))
    return fail("no native window outside X11");
  gtk_widget_realize(view->window);
  return static_cast<NativeWindow>(GDK_WINDOW_XID(gtk_widget_get_window(view->window)));
}

Status<> WebViewHost::center(const std::string& label) {
  if (auto t = check_thread(); !t) return t;
  View* view = find(label);
  if (!view) return missing(label);
  GdkDisplay* display = gdk_display_get_default();
  GdkWindow* gdk_window = gtk_widget_get_window(view->window);
  GdkMonitor* monitor = nullptr;
  if (display && gdk_window && gtk_widget_get_mapped(view->window))
    monitor = gdk_display_get_monitor_at_window(display, gdk_window);
  if (!monitor) {
    // Not on screen yet: the window manager is asked to centre it when it is shown.
    gtk_window_set_position(GTK_WINDOW(view->window), GTK_WIN_POS_CENTER);
    return ok();
  }
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  auto outer = outer_size(label);
  if (!outer) return fail(outer.error());
  const PixelScale scale = scale_of(*view);
  const int64_t width = scale.to_logical(outer->width);
  const int64_t height = scale.to_logical(outer->height);
  return set_outer_position(
      label, Position{scale.to_physical(double(area.x + (area.width - width) / 2)),
                      scale.to_physical(double(area.y + (area.height - height) / 2))});
}

Result<std::vector<Monitor>> WebViewHost::monitors() const {
  if (auto t = check_thread(); !t) return fail(t.error());
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return fail("no display");
  std::vector<Monitor> out;
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    if (!monitor) continue;
    GdkRectangle geometry, workarea;
    gdk_monitor_get_geometry(monitor, &geometry);
    gdk_monitor_get_workarea(monitor, &workarea);
    const PixelScale scale{gdk_monitor_get_scale_factor(monitor)};
    out.push_back(
        Monitor{scale.to_physical(Rect{geometry.x, geometry.y, geometry.width, geometry.height}),
                scale.to_physical(Rect{workarea.x, workarea.y, workarea.width, workarea.height}),
                static_cast<double>(scale.factor)});
  }
  return out;
}

Result<Point> WebViewHost::pointer() const {
  if (auto t = check_thread(); !t) return fail(t.error());
  GdkDisplay* display = gdk_display_get_default();
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* device = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!device) return fail("no pointer");
  double x = 0, y = 0;
  gdk_device_get_position_double(device, nullptr, &x, &y);
  GdkMonitor* monitor =
      gdk_display_get_monitor_at_point(display, static_cast<int>(x), static_cast<int>(y));
  const PixelScale scale{monitor ? gdk_monitor_get_scale_factor(monitor) : 1};
  return Point{x * scale.factor, y * scale.factor};
}

// --- events to pages ---

Status<> WebViewHost::emit(const std::string& label, const std::string& event,
                           const ordered_json& payload) {
  if (auto t = check_thread(); !t) return t;
  View* view = find(label);
  if (!view) return missing(label);
  return deliver(*view, event, payload);
}

void WebViewHost::emit_all(const std::string& event, const ordered_json& payload) {
  if (!check_thread()) return;
  for (auto& [label, view] : views_) (void)deliver(*view, event, payload);
}

Status<> WebViewHost::deliver(View& view, const std::string& event, const ordered_json& payload) {
  const char* uri = webkit_web_view_get_uri(view.web_view);
  if (!uri || !allow_app_navigation(uri))
    return fail("the page of " + view.spec.label + " is not on the app origin");
  if (auto allowed = check_builtin(view.spec.label, kAppOrigin, kBuiltinListen); !allowed)
    return allowed;
  if (!g_utf8_validate(event.data(), static_cast<gssize>(event.size()), nullptr))
    return fail("event name is not UTF-8");
  // Event and payload travel as arguments of a fixed function, never as script text.
  const std::string text = dump_compact(payload);
  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&arguments, "{sv}", "event", g_variant_new_string(event.c_str()));
  g_variant_builder_add(&arguments, "{sv}", "payload", g_variant_new_string(text.c_str()));
  webkit_web_view_call_async_javascript_function(view.web_view, kEmitFunctionBody, -1,
                                                 g_variant_builder_end(&arguments), nullptr,
                                                 nullptr, nullptr, nullptr, nullptr);
  return ok();
}

// --- calls from pages ---

Status<> WebViewHost::check_builtin(const std::string& label, const std::string& origin,
                                    const std::string& command) const {
  if (!builtin_guard_) return fail(not_allowed_by_acl(command));
  return builtin_guard_(label, origin, command);
}

void WebViewHost::keep_script_context(JSCValue* value) {
  JSCContext* context = jsc_value_get_context(value);
  if (context == script_context_) return;
  if (script_context_) g_object_unref(script_context_);
  script_context_ = JSC_CONTEXT(g_object_ref(context));
}

void WebViewHost::on_message(View& view, JSCValue* value, WebKitScriptMessageReply* reply) {
  auto it = views_.find(view.spec.label);
  if (it == views_.end() || it->second.get() != &view) return;  // unanswered: WebKit says undefined
  std::string text;
  if (jsc_value_is_string(value)) {
    gchar* chars = jsc_value_to_string(value);
    text = chars;
    g_free(chars);
  }
  keep_script_context(value);
  auto message = parse_bridge_message(text);
  const std::string name = message ? message->name : std::string("?");
  auto pending = std::make_shared<PendingReply>(
      main_loop_, name, reply, jsc_value_get_context(value), std::weak_ptr<View>(it->second));
  if (!message) {
    pending->send(CommandReply{false, nullptr, message.error()});
    return;
  }
  // The origin is the page the view shows now, never anything the page says about itself.
  const char* uri = webkit_web_view_get_uri(view.web_view);
  if (!uri || !allow_app_navigation(uri)) {
    pending->send(CommandReply{false, nullptr, not_allowed_by_acl(name)});
    return;
  }
  if (message->kind == BridgeMessage::Kind::Builtin) {
    pending->send(run_builtin(view, kAppOrigin, message->name, message->edge));
    return;
  }
  auto handler = command_handler_;
  if (!handler) {
    pending->send(CommandReply{false, nullptr, "Command " + name + " not found"});
    return;
  }
  handler(CommandCall{view.spec.label, message->name, std::move(message->args),
                      [pending](CommandReply r) { pending->send(std::move(r)); }});
}

CommandReply WebViewHost::run_builtin(View& view, const std::string& origin,
                                      const std::string& name, const std::string& edge) {
  const bool known = name == kBuiltinStartDragging || name == kBuiltinStartResizeDragging ||
                     name == kBuiltinToggleMaximize;
  if (!known) return CommandReply{false, nullptr, not_allowed_by_acl(name)};
  if (auto allowed = check_builtin(view.spec.label, origin, name); !allowed)
    return CommandReply{false, nullptr, allowed.error()};
  GtkWindow* window = GTK_WINDOW(view.window);
  if (name == kBuiltinToggleMaximize) {
    if (gtk_window_is_maximized(window))
      gtk_window_unmaximize(window);
    else
      gtk_window_maximize(window);
    return CommandReply{};
  }
  std::optional<GdkWindowEdge> resize_edge;
  if (name == kBuiltinStartResizeDragging) {
    resize_edge = parse_edge(edge);
    if (!resize_edge) return CommandReply{false, nullptr, "invalid resize edge " + edge};
  }
  // Only while the press that asked for it is held; after its release there is nothing for the
  // window manager to follow.
  if (!view.pressed || !gtk_widget_get_visible(view.window)) return CommandReply{};
  const int x = static_cast<int>(view.x_root), y = static_cast<int>(view.y_root);
  // From here on the window manager and the user decide the window's geometry.
  view.sizes.forget();
  view.positions.forget();
  if (resize_edge)
    gtk_window_begin_resize_drag(window, *resize_edge, static_cast<int>(view.button), x, y,
                                 view.press_time);
  else
    gtk_window_begin_move_drag(window, static_cast<int>(view.button), x, y, view.press_time);
  // Hand the pointer to the window manager now, not at the loop's next turn.
  gdk_display_flush(gtk_widget_get_display(view.window));
  view.pressed = false;
  return CommandReply{};
}

// --- pages served from memory ---

void WebViewHost::serve(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr);
  const char* host = parsed ? g_uri_get_host(parsed) : nullptr;
  if (!parsed || !host || std::string(host) != kAppHost || g_uri_get_port(parsed) != -1) {
    if (parsed) g_uri_unref(parsed);
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not an app address");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  AppRequest app_request;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  app_request.method = method ? method : "GET";
  app_request.path = g_uri_get_path(parsed);
  if (app_request.path.empty()) app_request.path = "/";
  if (const char* query = g_uri_get_query(parsed)) app_request.query = query;
  g_uri_unref(parsed);

  AppResponse response =
      request_handler_ ? request_handler_(app_request) : AppResponse{404, {}, "not found"};

  GBytes* bytes = g_bytes_new(response.body.data(), response.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* reply =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(response.body.size()));
  webkit_uri_scheme_response_set_status(reply, static_cast<guint>(response.status), nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : response.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
    if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0)
      webkit_uri_scheme_response_set_content_type(reply, value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(reply, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, reply);
  g_object_unref(reply);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// --- handlers and test access ---

void WebViewHost::set_event_handler(std::function<void(const std::string&, WindowEvent&)> h) {
  event_handler_ = std::move(h);
}

void WebViewHost::set_command_handler(std::function<void(CommandCall)> h) {
  command_handler_ = std::move(h);
}

void WebViewHost::set_request_handler(std::function<AppResponse(const AppRequest&)> h) {
  request_handler_ = std::move(h);
}

void WebViewHost::set_builtin_guard(BuiltinGuard guard) {
  builtin_guard_ = std::move(guard);
}

void WebViewHost::set_default_icon(const std::optional<RgbaImage>& icon) {
  if (default_icon_) g_object_unref(default_icon_);
  default_icon_ = nullptr;
  if (!icon || !is_well_formed(*icon)) return;
  GBytes* bytes = g_bytes_new(icon->pixels.data(), icon->pixels.size());
  default_icon_ =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon->width),
                                static_cast<int>(icon->height), static_cast<int>(icon->width * 4));
  g_bytes_unref(bytes);
}

int WebViewHost::large_icon_size() const {
  int width = 0;
  int height = 0;
  if (!gtk_icon_size_lookup(GTK_ICON_SIZE_DIALOG, &width, &height)) return 0;
  return std::max(width, height);
}

GtkWidget* WebViewHost::gtk_window(const std::string& label) const {
  View* view = find(label);
  return view ? view->window : nullptr;
}

WebKitWebView* WebViewHost::web_view(const std::string& label) const {
  View* view = find(label);
  return view ? view->web_view : nullptr;
}

}  // namespace velorin::linux_desktop
