/*
 * Keeps the program's windows in a map by label and shows, hides, focuses and destroys them. Calls
 * that return a status or a result check for the main thread first and look the label up after
 * that, so both failures come back as errors. show and focus either leave the showing to
 * hold_showing or carry it out at once through put_on_screen and give_focus. When a window is
 * destroyed, forget takes its view out of the map and then reports Destroyed, while the destructor
 * disconnects the handlers first and so reports nothing.
 */
#include "platform/linux/webview_host.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
// Xlib's macro of that name would hide the result type.
#undef Status

#include <algorithm>

#include "platform/linux/webview_host_internal.h"
#include "platform/linux/webview_origin.h"

namespace velorin::linux_desktop {

Unexpected<std::string> missing(const std::string& label) {
  return fail("no window labelled " + label);
}

// A timestamp of "now" from the X server, which window managers accept as user activity when
// asked to raise and focus a window. Only ever asked on a window of our own: on the root
// window the call waits for ever.
guint32 user_time(GtkWidget* window) {
  if (!GDK_IS_X11_DISPLAY(gtk_widget_get_display(window))) return GDK_CURRENT_TIME;
  // The server time is asked on a GdkWindow, which a widget has only once it is realized; a window
  // never shown has none yet.
  gtk_widget_realize(window);
  return gdk_x11_get_server_time(gtk_widget_get_window(window));
}

// --- the host ---

WebViewHost::~WebViewHost() {
  if (GdkScreen* screen = gdk_screen_get_default())
    g_signal_handlers_disconnect_by_data(screen, this);
  // Destroy without telling anyone: the handlers belong to a program that is ending.
  auto views = std::move(views_);
  // The views have left views_ by now, so a lookup by label during the tear-down finds none of
  // them.
  for (auto& [label, view] : views) {
    g_signal_handlers_disconnect_by_data(view->window, view.get());
    g_signal_handlers_disconnect_by_data(view->web_view, view.get());
    g_signal_handlers_disconnect_by_data(view->content, view.get());
    // Only after the disconnects above, or the "destroy" handler would run and report the window's
    // end.
    gtk_widget_destroy(view->window);
    drop_first_draw(*view);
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

// The pointer is borrowed from the map and holds only until the view's entry is erased.
WebViewHost::View* WebViewHost::find(const std::string& label) const {
  auto it = views_.find(label);
  return it == views_.end() ? nullptr : it->second.get();
}

bool WebViewHost::exists(const std::string& label) const {
  // Off the main thread the answer is false, as for an unknown label, since a bool has no room for
  // the error.
  return check_thread() && find(label) != nullptr;
}

Status<> WebViewHost::show(const std::string& label) {
  if (auto t = check_thread(); !t) return t;
  View* view = find(label);
  if (!view) return missing(label);
  retry_given_up_page(*view);
  // True means the showing is put off and is_visible already counts the window as shown; false
  // leaves it to be done here.
  if (!hold_showing(*view, false)) put_on_screen(*view);
  return ok();
}

void put_on_screen(WebViewHost::View& view) {
  reveal(view);
  // Before the window is shown, because a pop-up's place is noted only while it is not yet mapped.
  place_for_show(view);
  gtk_widget_show(view.window);
  keep_frame_pool(view);
}

Status<> WebViewHost::hide(const std::string& label) {
  if (auto t = check_thread(); !t) return t;
  View* view = find(label);
  if (!view) return missing(label);
  let_go_press(*view);
  drop_held_showing(*view);
  // True means the hiding comes later; until then is_visible answers false through hide_pending,
  // though GTK still has the window visible.
  if (!hide_after_blank(view->shared_from_this())) gtk_widget_hide(view->window);
  return ok();
}

Status<> WebViewHost::focus(const std::string& label) {
  if (auto t = check_thread(); !t) return t;
  View* view = find(label);
  if (!view) return missing(label);
  retry_given_up_page(*view);
  if (!hold_showing(*view, true)) give_focus(*view);
  return ok();
}

void give_focus(WebViewHost::View& view) {
  reveal(view);
  place_for_show(view);
  // Presenting also shows a hidden window, so no separate gtk_widget_show is needed here.
  gtk_window_present_with_time(GTK_WINDOW(view.window), user_time(view.window));
  gtk_widget_grab_focus(GTK_WIDGET(view.web_view));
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
  // The map's hold on the view ends during this call, so view must not be used after it.
  gtk_widget_destroy(view->window);  // "destroy" forgets it and reports Destroyed
  return ok();
}

void WebViewHost::forget(View& view) {
  auto it = views_.find(view.spec.label);
  // The label alone is not enough: an entry that holds another view under the same label has to
  // stay.
  if (it == views_.end() || it->second.get() != &view) return;
  // Erasing the entry drops the map's share, and view refers to that very object; this copy keeps
  // it alive to the end of the function.
  std::shared_ptr<View> keep = it->second;
  views_.erase(it);
  g_signal_handlers_disconnect_by_data(view.window, &view);
  g_signal_handlers_disconnect_by_data(view.web_view, &view);
  g_signal_handlers_disconnect_by_data(view.content, &view);
  g_object_unref(view.content);
  view.content = nullptr;
  drop_first_draw(view);
  WindowEvent event{WindowEventKind::Destroyed};
  // Last, with the entry gone: a handler that asks exists for this label gets false.
  window_event(view.spec.label, event);
}

void WebViewHost::window_event(const std::string& label, WindowEvent& event) {
  // A copy, so that a handler which sets another one during the call does not destroy the function
  // still running.
  auto handler = event_handler_;
  if (handler) handler(label, event);
}

Result<bool> WebViewHost::is_visible(const std::string& label) const {
  if (auto t = check_thread(); !t) return fail(t.error());
  View* view = find(label);
  if (!view) return missing(label);
  // A window waiting to be hidden is hidden already for its callers, one waiting for its page
  // to be shown is shown.
  return (gtk_widget_get_visible(view->window) && !hide_pending(*view)) || showing_held(*view);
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
  // Makes the X window if there is none yet, so a window has a handle before its first showing.
  gtk_widget_realize(view->window);
  return static_cast<NativeWindow>(GDK_WINDOW_XID(gtk_widget_get_window(view->window)));
}  // --- handlers and test access ---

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
  // With the old icon already released, an empty or malformed image leaves the host with no
  // default icon.
  if (!icon || !is_well_formed(*icon)) return;
  // g_bytes_new copies the pixels, so the caller's image may go afterwards. The pixbuf takes its
  // own reference to the bytes, which is why ours is dropped below. Rows follow each other without
  // padding, four bytes a pixel: an icon 32 wide has rows of 128 bytes.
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
  // The longer side counts: 48 by 32 gives 48. A size GTK does not know gives 0.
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
