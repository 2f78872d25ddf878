// The first frame before the first show, the first draw of a visible window, and the blank
// frame before a hide.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
// Xlib's macro of that name would hide the result type.
#undef Status

#include <algorithm>

#include "platform/app_origin.h"
#include "platform/linux/webview_host_internal.h"

namespace velorin::linux_desktop {

// --- first frame before the first show; blank before hiding ---

namespace {

constexpr const char* kBlankPage =
    "document.documentElement.style.visibility = 'hidden';"
    "return new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => "
    "resolve(true))));";
constexpr const char* kRevealPage = "document.documentElement.style.visibility = ''; return true;";
constexpr guint kBlankLimitMs = 200;  // a page that does not answer is hidden anyway

}  // namespace

void call_then(WebKitWebView* web_view, const char* body, ViewCall* call, GVariant* arguments) {
  webkit_web_view_call_async_javascript_function(
      web_view, body, -1, arguments, nullptr, nullptr, nullptr,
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

namespace {

// Moves the web view from its offscreen window into its own window; once, at the first show.
void end_prepaint(WebViewHost::View& view) {
  if (!view.first_draw.offscreen) return;
  GtkWidget* web_view = GTK_WIDGET(view.web_view);
  g_signal_handler_disconnect(web_view, view.first_draw.offscreen_draw);
  view.first_draw.offscreen_draw = 0;
  g_object_ref(web_view);
  gtk_container_remove(GTK_CONTAINER(view.first_draw.offscreen), web_view);
  gtk_container_add(GTK_CONTAINER(view.window), web_view);
  g_object_unref(web_view);
  gtk_widget_destroy(view.first_draw.offscreen);
  view.first_draw.offscreen = nullptr;
  gtk_widget_grab_focus(web_view);
}

// A view related to the running web process that is drawn while its page is still being served
// waits in that first draw, up to half a second, for the web process, which waits for the page,
// which is served on this thread: the main loop stands still meanwhile. A window made visible
// therefore draws its view only once the page has loaded, or after kFirstDrawLimitMs whatever
// the page does; the window is on screen and focused from the start all the same.
constexpr guint kFirstDrawLimitMs = 3000;

void release_first_draw(WebViewHost::View& view, uint64_t = 0) {
  if (!view.first_draw.held_draw) return;
  g_signal_handler_disconnect(view.web_view, view.first_draw.held_draw);
  g_signal_handler_disconnect(view.web_view, view.first_draw.held_load);
  view.first_draw.held_draw = view.first_draw.held_load = 0;
  gtk_widget_queue_draw(GTK_WIDGET(view.web_view));
}

void finish_hide(WebViewHost::View& view, uint64_t round) {
  if (!view.first_draw.hiding || view.first_draw.hide_round != round) return;
  view.first_draw.hiding = false;
  view.first_draw.blanked = true;
  gtk_widget_hide(view.window);
}

// The page's blank frame has been drawn by the web process; the window puts it on screen at
// its next frame, and is hidden at the tick of the one after.
void blank_drawn(WebViewHost::View& view, uint64_t round) {
  if (!view.first_draw.hiding || view.first_draw.hide_round != round) return;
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

}  // namespace

// A window that is made hidden would draw its page's first frame only when first shown, which
// takes several times longer than any later show: until its first show the page lives in an
// offscreen window, which nobody sees, and draws there whatever it shows. A page that has not yet
// been on screen is kept drawn, so its engine has nothing of a hidden page's to clean up while
// the program is idle after start.
void start_prepaint(const std::shared_ptr<WebViewHost::View>& view, Size size) {
  GtkWidget* web_view = GTK_WIDGET(view->web_view);
  view->first_draw.offscreen = gtk_offscreen_window_new();
  gtk_window_set_default_size(GTK_WINDOW(view->first_draw.offscreen), std::max(1, size.width),
                              std::max(1, size.height));
  g_object_ref(web_view);
  gtk_container_remove(GTK_CONTAINER(view->window), web_view);
  gtk_container_add(GTK_CONTAINER(view->first_draw.offscreen), web_view);
  g_object_unref(web_view);
  // Nobody sees the offscreen window, so the view does not draw into it: the engine keeps the
  // page's frames all the same. A view that draws while its window is not the active one has
  // its frames dropped ten seconds later, which would wake both processes in the idle time after
  // start and make the first show wait for the page to draw again.
  view->first_draw.offscreen_draw = g_signal_connect(
      web_view, "draw",
      G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer) -> gboolean { return TRUE; }), nullptr);
  // Shown for the engine's sake only: kept off the windows that assistive technologies list,
  // which leave out a redundant object. The list takes that role into account only for windows
  // shown after it was made, so it is made first. The window itself is listed, by its title,
  // once it is shown.
  atk_get_root();
  atk_object_set_role(gtk_widget_get_accessible(view->first_draw.offscreen),
                      ATK_ROLE_REDUNDANT_OBJECT);
  gtk_widget_show(view->first_draw.offscreen);
}

void hold_first_draw(const std::shared_ptr<WebViewHost::View>& view) {
  if (view->first_draw.held_draw) return;
  GtkWidget* web_view = GTK_WIDGET(view->web_view);
  view->first_draw.held_draw = g_signal_connect(
      web_view, "draw",
      G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer) -> gboolean { return TRUE; }), view.get());
  view->first_draw.held_load =
      g_signal_connect(web_view, "load-changed",
                       G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                         if (event == WEBKIT_LOAD_FINISHED)
                           release_first_draw(*static_cast<WebViewHost::View*>(data));
                       }),
                       view.get());
  call_after(kFirstDrawLimitMs, new ViewCall{view, 0, &release_first_draw});
}

bool hide_after_blank(const std::shared_ptr<WebViewHost::View>& view) {
  // The pop-ups, made hidden to be shown again and again; the other windows go when closed.
  if (view->spec.visible || view->first_draw.offscreen || page_reloading(*view) ||
      !gtk_widget_get_mapped(view->window))
    return false;
  const char* uri = webkit_web_view_get_uri(view->web_view);
  if (!uri || !allow_app_navigation(uri)) return false;
  view->first_draw.hiding = true;
  const uint64_t round = ++view->first_draw.hide_round;
  send_held_events(*view);
  call_then(view->web_view, kBlankPage, new ViewCall{view, round, &blank_drawn});
  call_after(kBlankLimitMs, new ViewCall{view, round, &finish_hide});
  return true;
}

// Before the window is shown: a pending hide is called off, and a blanked page shows itself
// again (the call reaches the page before the window is mapped).
void reveal(WebViewHost::View& view) {
  send_held_events(view);
  end_prepaint(view);
  if (view.first_draw.hiding) {
    view.first_draw.hiding = false;
    ++view.first_draw.hide_round;
  } else if (!view.first_draw.blanked) {
    return;
  }
  view.first_draw.blanked = false;
  webkit_web_view_call_async_javascript_function(view.web_view, kRevealPage, -1, nullptr, nullptr,
                                                 nullptr, nullptr, nullptr, nullptr);
}

bool hide_pending(const WebViewHost::View& view) {
  return view.first_draw.hiding;
}

// What a lost page showed is gone: a hide waiting for it to draw itself blank happens now.
void forget_blank(WebViewHost::View& view) {
  if (view.first_draw.hiding) {
    view.first_draw.hiding = false;
    ++view.first_draw.hide_round;
    gtk_widget_hide(view.window);
  }
  view.first_draw.blanked = false;
}

void draw_page_anew(const std::shared_ptr<WebViewHost::View>& view) {
  const bool visible = gtk_widget_get_visible(view->window);
  if (!view->first_draw.offscreen && !visible) {
    // Hidden: the new page draws offscreen, as a new pop-up's does, until the next show.
    start_prepaint(view, logical_size(*view));
  } else if (visible) {
    hold_first_draw(view);
  }
}

// A page not yet shown lays itself out at the size it will be shown at.
void resize_prepaint(WebViewHost::View& view, int width, int height) {
  if (!view.first_draw.offscreen) return;
  gtk_window_set_default_size(GTK_WINDOW(view.first_draw.offscreen), width, height);
  gtk_widget_queue_resize(view.first_draw.offscreen);
}

void drop_first_draw(WebViewHost::View& view) {
  view.first_draw.held_draw = view.first_draw.held_load = 0;
  if (view.first_draw.offscreen) gtk_widget_destroy(view.first_draw.offscreen);
  view.first_draw.offscreen = nullptr;
}

namespace {

// Keeps an image of `size` (logical pixels) in the pool unless a large enough one is kept.
void hold_pool_image(WebViewHost::View& view, Size size) {
  GdkWindow* gdk_window = gtk_widget_get_window(view.window);
  if (!gdk_window || !GDK_IS_X11_WINDOW(gdk_window)) return;
  const int scale = gdk_window_get_scale_factor(gdk_window);
  if (size.width <= 0 || size.height <= 0) return;
  if (cairo_surface_t* held = view.first_draw.pool_hold.get();
      held && int64_t{cairo_image_surface_get_width(held)} * cairo_image_surface_get_height(held) >=
                  int64_t{size.width} * size.height * scale * scale)
    return;
  view.first_draw.pool_hold.reset(gdk_window_create_similar_image_surface(
      gdk_window, CAIRO_FORMAT_ARGB32, size.width, size.height, scale));
}

}  // namespace

// GTK puts a view's frame on screen through an image in cairo's X shared-memory pool, and cairo
// gives a pool back as soon as nothing is left in it, at its next upload of any size: the engine
// makes the snip window's image cursor anew at each show, and uploads it so. The next show of a
// full-screen window then draws its first frame into a new pool (64 MiB for its 8 MiB frame),
// written into fresh pages, several times slower than into a kept one. A pop-up therefore keeps
// one image of its window's size in the pool from its first show on, which keeps the pool: only
// the pages its frames have used stay in memory, since nothing draws into the image itself.
// A window whose X window was made before its first show is shown at its earlier size, and gets
// the size it was given just before the show only later: the image follows the window's size
// as it is carried out, so it is in the pool of the window's frames from their first on.
void keep_frame_pool(WebViewHost::View& view) {
  if (view.spec.visible) return;
  hold_pool_image(view, logical_size(view));
  if (view.first_draw.pool_follows_size) return;
  view.first_draw.pool_follows_size = g_signal_connect_data(
      view.window, "size-allocate",
      G_CALLBACK(+[](GtkWidget*, GdkRectangle* allocation, gpointer data) {
        if (auto view = static_cast<ViewRef*>(data)->lock())
          hold_pool_image(*view, Size{allocation->width, allocation->height});
      }),
      new ViewRef(view.weak_from_this()),
      [](gpointer data, GClosure*) { delete static_cast<ViewRef*>(data); },
      static_cast<GConnectFlags>(0));
}

}  // namespace velorin::linux_desktop
