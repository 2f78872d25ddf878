// Making a view: the engine, the window and its web view, their signals, and a page loaded
// anew when its web process ends.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "base/json.h"
#include "platform/app_origin.h"
#include "platform/linux/page_protocol.h"
#include "platform/linux/web_policy.h"
#include "platform/linux/webview_host_internal.h"

namespace velorin::linux_desktop {

namespace {

std::string app_address(const std::string& url) {
  std::string_view path = url;
  if (path.starts_with('/')) path.remove_prefix(1);
  return fmt::format("{}/{}", kAppOrigin, path);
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

namespace {

// Only a compositor makes the clear parts of a window see-through; without one they come out
// opaque, so the page is told to draw its card edge to edge, square (the class "flat" on its
// root element), from the start of every load and again whenever compositing starts or stops.
// The engine's software renderer never clears a frame before it draws the next one over it: a
// page that changes its clear parts is not see-through there either.
bool see_through(GtkWidget* window, const WindowSpec& spec,
                 std::optional<ViewRendering> rendering) {
  GdkScreen* screen = gtk_widget_get_screen(window);
  GdkVisual* rgba = gdk_screen_get_rgba_visual(screen);
  if (spec.changes_clear_parts && rendering != ViewRendering::Accelerated) return false;
  return rgba && gtk_widget_get_visual(window) == rgba && gdk_screen_is_composited(screen);
}

std::string flat_script(bool flat) {
  return std::string("document.documentElement.classList.toggle('flat', ") +
         (flat ? "true" : "false") + ");";
}

void install_page_scripts(WebKitUserContentManager* content, const std::string& label, bool flat) {
  webkit_user_content_manager_remove_all_scripts(content);
  for (const std::string& source : {page_protocol_script(label), flat_script(flat)}) {
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
}

// GTK's accessibility root connects a "destroy" handler to a top-level window at every show and
// takes the window off its list at the hide without disconnecting it: left alone, a window shown
// and hidden for each run would keep one more handler with every run. At the hide the window is no
// longer on that list, so the handlers it left are of no use.
void drop_accessibility_show_handlers(GtkWidget* window, gpointer) {
  if (AtkObject* root = atk_get_root())
    g_signal_handlers_disconnect_matched(window, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, root);
}

void show_compositing(WebKitWebView* web_view, bool clear) {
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
    note_press(*static_cast<WebViewHost::View*>(data), *event);
    return FALSE;
  }

  static gboolean button_release(GtkWidget*, GdkEventButton* event, gpointer data) {
    note_release(*static_cast<WebViewHost::View*>(data), *event);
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

  static gboolean mapped(GtkWidget*, GdkEvent*, gpointer data) {
    placed_by_manager(*static_cast<WebViewHost::View*>(data));
    return FALSE;
  }

  // The X server tells the window's new geometry (GTK's own handler, after this one, ends the
  // emission).
  static gboolean configured(GtkWidget* window, GdkEventConfigure* event, gpointer data) {
    int x = 0, y = 0;
    gtk_window_get_position(GTK_WINDOW(window), &x, &y);
    note_configured(*static_cast<WebViewHost::View*>(data), Size{event->width, event->height},
                    Position{x, y});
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
    view->recovery.reloading = false;
    view->recovery.losses = 0;
    if (view->recovery.holding_events) await_listening(*view);
  }

  static void destroyed(GtkWidget*, gpointer data) {
    auto* view = static_cast<WebViewHost::View*>(data);
    view->host->forget(*view);
  }

  static void composited_changed(GdkScreen*, gpointer data) {
    auto* host = static_cast<WebViewHost*>(data);
    for (auto& [label, view] : host->views_) {
      const bool clear = see_through(view->window, view->spec, host->rendering_);
      install_page_scripts(view->content, label, !clear);
      show_compositing(view->web_view, clear);
    }
  }

  static void download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
    webkit_download_cancel(download);
  }

  static void scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    static_cast<WebViewHost*>(data)->serve(request);
  }
};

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

  const bool clear = linux_desktop::see_through(window, spec, rendering_);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  install_page_scripts(content, spec.label, !clear);
  const std::string message_signal =
      fmt::format("script-message-with-reply-received::{}", kPageMessageHandler);
  g_signal_connect(content, message_signal.c_str(), G_CALLBACK(&ViewSignals::script_message),
                   view.get());
  webkit_user_content_manager_register_script_message_handler_with_reply(
      content, kPageMessageHandler, nullptr);

  // A view made related to an existing one shares its web process: one for all the windows.
  WebKitWebView* related = views_.empty() ? nullptr : views_.begin()->second->web_view;
  GObject* object =
      related
          ? G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                  "user-content-manager", content, "settings", settings_, nullptr))
          : G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                  "user-content-manager", content, "settings", settings_, nullptr));
  WebKitWebView* web_view = WEBKIT_WEB_VIEW(object);
  show_compositing(web_view, clear);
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
  g_signal_connect_after(window, "hide", G_CALLBACK(&drop_accessibility_show_handlers), nullptr);
  g_signal_connect(window, "map-event", G_CALLBACK(&ViewSignals::mapped), view.get());
  g_signal_connect(web_view, "web-process-terminated",
                   G_CALLBACK(&ViewSignals::web_process_terminated), view.get());
  g_signal_connect(web_view, "load-changed", G_CALLBACK(&ViewSignals::load_changed), view.get());

  view->window = window;
  view->web_view = web_view;
  view->content = content;
  views_.emplace(spec.label, view);
  set_role(*view);

  if (spec.visible)
    hold_first_draw(view);
  else
    start_prepaint(view, Size{static_cast<int>(std::max(1L, std::lround(spec.width))),
                              static_cast<int>(std::max(1L, std::lround(spec.height)))});
  webkit_web_view_load_uri(web_view, app_address(spec.url).c_str());
  if (spec.visible) gtk_window_present_with_time(w, user_time(window));
  return ok();
}

bool WebViewHost::see_through(const std::string& label) const {
  if (!check_thread()) return false;
  const View* view = find(label);
  return view && linux_desktop::see_through(view->window, view->spec, rendering_);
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

// A hidden window waits at most that long for its page loaded again (see retry_given_up_page).
constexpr guint kShowingHoldLimitMs = 3000;

constexpr const char* kSettlePage =
    "const images = Array.from(document.images, (image) => image.decode().catch(() => {}));"
    "return Promise.all(images).then(() => new Promise((resolve) => requestAnimationFrame(() => "
    "requestAnimationFrame(() => resolve(true)))));";

void page_ready(WebViewHost::View& view, uint64_t round) {
  RecoveryState& recovery = view.recovery;
  if (round != recovery.hold_round || !recovery.holding_showing) return;
  recovery.holding_events = recovery.holding_showing = false;
  send_held_events(view);
  const bool show = recovery.show_asked;
  const bool focus = recovery.focus_asked;
  recovery.show_asked = recovery.focus_asked = false;
  if (show) put_on_screen(view);
  if (focus) give_focus(view);
}

void settled(WebViewHost::View& view, uint64_t round);

// The page is ready once it has answered every call it made, its images are decoded, and two
// frames have gone by without a new call. A page lost meanwhile is shown at the limit.
void settle_page(WebViewHost::View& view, uint64_t round) {
  if (round != view.recovery.hold_round || !view.recovery.holding_showing || page_reloading(view))
    return;
  view.recovery.calls_before = view.bridge.calls;
  call_then(view.web_view, kSettlePage, new ViewCall{view.weak_from_this(), round, &settled});
}

void settled(WebViewHost::View& view, uint64_t round) {
  if (view.bridge.unanswered > 0 || view.bridge.calls != view.recovery.calls_before)
    settle_page(view, round);
  else if (!page_reloading(view))
    page_ready(view, round);
}

// The page listens for the events held for it: they go to it, and it is given time to show them.
// A page lost meanwhile waits for its next load.
void listening(WebViewHost::View& view, uint64_t round) {
  if (round != view.recovery.hold_round || !view.recovery.holding_events || page_reloading(view))
    return;
  view.recovery.holding_events = false;
  send_held_events(view);
  settle_page(view, round);
}

// A page that takes its web process down again and again, with no load finished in between, is
// given up on: rather than starting process after process, it is tried once more only when its
// window is next used.
constexpr int kMostLossesInARow = 5;

}  // namespace

// A view whose web process died draws nothing until its page is loaded anew, and the views share
// their process: each of them is told, and each is loaded again, in a new process, once the loop
// is back from the signal.
void WebViewHost::lose_page(View& view, int reason) {
  view.recovery.reloading = true;
  ++view.recovery.losses;
  const bool given_up = view.recovery.losses > kMostLossesInARow;
  std::fprintf(
      stderr, "velorin: the web process of the window %s %s; %s\n", view.spec.label.c_str(),
      ending_text(static_cast<WebKitWebProcessTerminationReason>(reason)),
      given_up ? "its page keeps ending it and is not loaded again until the window is used"
               : "its page is loaded again");
  if (given_up) {
    view.recovery.given_up = true;
    return;
  }
  if (view.recovery.recovery_queued) return;
  view.recovery.recovery_queued = true;
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        if (auto view = static_cast<ViewRef*>(data)->lock()) {
          view->recovery.recovery_queued = false;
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
  let_go_press(view);
  forget_blank(view);
  WindowEvent event{WindowEventKind::PageLost};
  window_event(label, event);
  if (find(label) != &view) return;  // the handler let it go
  draw_page_anew(keep);
  webkit_web_view_load_uri(view.web_view, app_address(view.spec.url).c_str());
}

// A use of the window (it is shown or focused for a hotkey, the menu or the snip window) loads a
// page given up on once more, in a new web process. Should it end the process again, it is given
// up on again until the next use.
//
// The events of that use were sent just before it, to the page given up on, which gets none:
// a page that replays what it missed (the result window's) asks for them once loaded, and its
// window draws it from then on. Any other page would show a window opened blind, the snip window
// without its copy of the screen, the menu without what it was opened for. Its hidden window
// therefore waits: the page draws offscreen, gets the events once it listens for them, and the
// window is shown (and focused) once the page has answered for them and drawn, or after
// kShowingHoldLimitMs whatever the page does.
void WebViewHost::retry_given_up_page(View& view) {
  if (!view.recovery.given_up) return;
  view.recovery.given_up = false;
  std::fprintf(stderr, "velorin: the window %s is used again; its page is loaded once more\n",
               view.spec.label.c_str());
  std::shared_ptr<View> keep = view.shared_from_this();
  if (view.spec.replays_missed_events || gtk_widget_get_mapped(view.window)) {
    hold_first_draw(keep);
  } else {
    view.recovery.holding_events = true;
    view.recovery.holding_showing = true;
    const uint64_t round = ++view.recovery.hold_round;
    draw_page_anew(keep);
    call_after(kShowingHoldLimitMs, new ViewCall{keep, round, &page_ready});
  }
  webkit_web_view_load_uri(view.web_view, app_address(view.spec.url).c_str());
}

bool page_reloading(const WebViewHost::View& view) {
  return view.recovery.reloading;
}

// The page loaded again gets the events held for it once it listens for each of them.
void await_listening(WebViewHost::View& view) {
  GVariant* held = events_argument(json(view.bridge.held_names).dump());
  call_then(view.web_view, kListeningFunctionBody,
            new ViewCall{view.weak_from_this(), view.recovery.hold_round, &listening}, held);
  g_variant_unref(held);
}

bool events_held(const WebViewHost::View& view) {
  return view.recovery.holding_events ||
         (view.recovery.given_up && !view.spec.replays_missed_events);
}

bool hold_showing(WebViewHost::View& view, bool focus) {
  if (!view.recovery.holding_showing) return false;
  (focus ? view.recovery.focus_asked : view.recovery.show_asked) = true;
  return true;
}

bool showing_held(const WebViewHost::View& view) {
  return view.recovery.holding_showing && (view.recovery.show_asked || view.recovery.focus_asked);
}

// The page goes on loading and getting its events; the window stays hidden when it is ready.
void drop_held_showing(WebViewHost::View& view) {
  view.recovery.show_asked = view.recovery.focus_asked = false;
}

}  // namespace velorin::linux_desktop
