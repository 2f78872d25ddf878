// Window geometry: logical pixels for GTK, physical ones for the port, and what a window is to
// the window manager.
#include <X11/Xatom.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
// Xlib's macro of that name would hide the result type.
#undef Status

#include <algorithm>
#include <cmath>
#include <iterator>

#include "platform/linux/font_zoom.h"
#include "platform/linux/webview_host_internal.h"

namespace velorin::linux_desktop {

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
  if (const auto asked = view.geometry.sizes.pending()) return *asked;
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(view.window), &width, &height);
  return Size{width, height};
}

void note_configured(WebViewHost::View& view, Size size, Position position) {
  view.geometry.sizes.seen(size);
  view.geometry.positions.seen(position);
}

void forget_requests(WebViewHost::View& view) {
  view.geometry.sizes.forget();
  view.geometry.positions.forget();
}

namespace {

Position logical_position(const WebViewHost::View& view) {
  if (const auto asked = view.geometry.positions.pending()) return *asked;
  int x = 0, y = 0;
  gtk_window_get_position(GTK_WINDOW(view.window), &x, &y);
  return Position{x, y};
}

// The number GTK knows the monitor at the point (x, y) by, logical pixels; -1 for none.
int monitor_number_at(GdkDisplay* display, int x, int y) {
  GdkMonitor* at = gdk_display_get_monitor_at_point(display, x, y);
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
    if (gdk_display_get_monitor(display, i) == at) return i;
  return -1;
}

// A window's types, by preference, as the window manager reads them when it maps the window.
// Managers read the list differently: mutter, openbox, xfwm4 and KWin take the first type they
// know, i3 floats a window that lists a floating type anywhere, awesome takes the last of its own
// order. A pop-up and the picker list the normal type first, which the first kind place where the
// program puts it and give the keyboard at once (a utility window mutter maps without the focus,
// then refuses it the focus asked for), and the utility type after it, which i3 floats instead of
// tiling and awesome leaves without the title bar it gives normal windows.
void list_floating_types(GtkWidget* window, gpointer) {
  GdkWindow* gdk_window = gtk_widget_get_window(window);
  if (!gdk_window || !GDK_IS_X11_WINDOW(gdk_window)) return;
  GdkDisplay* display = gdk_window_get_display(gdk_window);
  const Atom types[] = {
      gdk_x11_get_xatom_by_name_for_display(display, "_NET_WM_WINDOW_TYPE_NORMAL"),
      gdk_x11_get_xatom_by_name_for_display(display, "_NET_WM_WINDOW_TYPE_UTILITY")};
  XChangeProperty(GDK_DISPLAY_XDISPLAY(display), GDK_WINDOW_XID(gdk_window),
                  gdk_x11_get_xatom_by_name_for_display(display, "_NET_WM_WINDOW_TYPE"), XA_ATOM,
                  32, PropModeReplace, reinterpret_cast<const unsigned char*>(types),
                  static_cast<int>(std::size(types)));
}

}  // namespace

// Window managers float utility windows where the program puts them and tile or frame normal
// ones (i3 tiles them, awesome gives them a title bar). A picker also asks to be full screen at
// each showing.
void set_role(WebViewHost::View& view) {
  if (view.spec.role == WindowRole::Ordinary) return;
  // After GTK's own handler, which writes the one type of the window's type hint.
  g_signal_connect_after(view.window, "realize", G_CALLBACK(&list_floating_types), nullptr);
}

void place_for_show(WebViewHost::View& view) {
  GtkWindow* window = GTK_WINDOW(view.window);
  const bool mapped = gtk_widget_get_mapped(view.window);
  const Position place = logical_position(view);
  if (view.spec.role == WindowRole::PopUp) {
    if (!mapped) view.geometry.show_place = place;
    return;
  }
  if (view.spec.role != WindowRole::Picker) return;
  // A full-screen window covers its monitor above every panel, where a window only as large as
  // the monitor is kept below a top bar (GNOME Shell) or short of it (i3).
  GdkDisplay* display = gtk_widget_get_display(view.window);
  const int monitor = monitor_number_at(display, place.x, place.y);
  if (monitor < 0) return;
  if (mapped) {
    // On the screen already: full screen on another monitor only by leaving full screen first,
    // since window managers keep a full-screen window where it is.
    GdkWindow* shown = gtk_widget_get_window(view.window);
    if (shown && gdk_display_get_monitor_at_window(display, shown) ==
                     gdk_display_get_monitor(display, monitor))
      return;
    gtk_window_unfullscreen(window);
  }
  gtk_window_fullscreen_on_monitor(window, gtk_widget_get_screen(view.window), monitor);
}

// A window manager that places new windows itself (awesome keeps them off the others, i3 puts a
// floating one where it likes) decides a pop-up's place as it maps it, whatever the program asked.
// A move asked once the window is mapped reaches the manager after that decision, and a window
// that asks to move is moved: it is asked again then, to where the program put it.
void placed_by_manager(WebViewHost::View& view) {
  if (!view.geometry.show_place) return;
  const Position asked = *view.geometry.show_place;
  view.geometry.show_place.reset();
  int x = 0, y = 0;
  gtk_window_get_position(GTK_WINDOW(view.window), &x, &y);
  gtk_window_move(GTK_WINDOW(view.window), asked.x, asked.y);
  view.geometry.positions.ask(asked, Position{x, y});
}

PixelScale WebViewHost::scale_of(const View& view) const {
  return PixelScale{gtk_widget_get_scale_factor(view.window)};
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
  if (const auto asked = view->geometry.sizes.pending()) {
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
  const double by_fonts =
      font_zoom(view ? gtk_widget_get_screen(view->window) : gdk_screen_get_default());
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
  view->geometry.sizes.ask(Size{w, h}, Size{now_width, now_height});
  resize_prepaint(*view, w, h);
  return ok();
}

Status<> WebViewHost::set_min_inner_size(const std::string& label, double width, double height) {
  if (auto t = check_thread(); !t) return t;
  View* view = find(label);
  if (!view) return missing(label);
  if (!std::isfinite(width) || !std::isfinite(height)) return fail("invalid window size");
  if (!view->spec.resizable) return ok();
  view->spec.min_width = std::clamp(width, 1.0, 100000.0);
  view->spec.min_height = std::clamp(height, 1.0, 100000.0);
  // As at the window's creation: the web view's size request is the minimum GTK keeps to.
  gtk_widget_set_size_request(GTK_WIDGET(view->web_view),
                              static_cast<int>(std::lround(*view->spec.min_width)),
                              static_cast<int>(std::lround(*view->spec.min_height)));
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
  view->geometry.positions.ask(place, Position{now_x, now_y});
  // Shown and not yet on the screen: this is where it goes.
  if (view->geometry.show_place) view->geometry.show_place = place;
  return ok();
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
}  // namespace velorin::linux_desktop
