/*
 * Offers the tray icon on the session bus as a StatusNotifierItem with a mirrored menu, and falls
 * back to a GtkStatusIcon while no watcher has accepted the item. create() stores the spec,
 * schedules the widgets for the main loop and exports the object; the watcher callbacks then keep
 * registered_ up to date, and show_status_icon() weighs it against shown_. An Activate call is
 * stamped on the bus's worker thread and matched again on the main loop, so the handler learns
 * when the click arrived and not when the loop got round to it. That queue of arrivals is shared
 * between threads and has its own lock.
 */
#include "platform/linux/tray_sni.h"

#include <gdk/gdkx.h>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libdbusmenu-glib/server.h>
#include <libdbusmenu-gtk/parser.h>

#include <string>

// Last: Xlib's macros.
#include "platform/linux/x11_include.h"

namespace velorin {

namespace {

// Used both as the bus name and as the interface name when the item registers.
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";

// Calls not taken within this many are forgotten (a host may call while the item is being
// unregistered, and the handler then never runs).
constexpr size_t kArrivalsKept = 64;

// On the bus's worker thread, for every message that comes in: notes when an Activate of the
// item arrived. It must not block.
GDBusMessage* note_activate(GDBusConnection*, GDBusMessage* message, gboolean incoming,
                            gpointer data) {
  // Filters see outgoing messages as well, hence the test of the direction first.
  if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL &&
      g_strcmp0(g_dbus_message_get_member(message), "Activate") == 0 &&
      g_strcmp0(g_dbus_message_get_path(message), kTrayItemPath) == 0) {
    // Sender and serial together identify a call: serials are counted per connection, so two hosts
    // may both send a call numbered 7.
    const char* sender = g_dbus_message_get_sender(message);
    (*static_cast<std::shared_ptr<ActivateArrivals>*>(data))
        ->note(sender ? sender : "", g_dbus_message_get_serial(message),
               std::chrono::steady_clock::now());
  }
  // Passing the message on lets GDBus dispatch it; returning null would swallow the call.
  return message;
}

// GDBus checks incoming calls against these signatures before method() runs, which is why method()
// can unpack two integers without testing for them. The type declared for a property must be the
// one that property() returns for it.
constexpr const char* kItemXml =
    "<node><interface name='org.kde.StatusNotifierItem'>"
    "<property name='Category' type='s' access='read'/>"
    "<property name='Id' type='s' access='read'/>"
    "<property name='Title' type='s' access='read'/>"
    "<property name='Status' type='s' access='read'/>"
    "<property name='WindowId' type='i' access='read'/>"
    "<property name='IconName' type='s' access='read'/>"
    "<property name='IconPixmap' type='a(iiay)' access='read'/>"
    "<property name='OverlayIconName' type='s' access='read'/>"
    "<property name='OverlayIconPixmap' type='a(iiay)' access='read'/>"
    "<property name='AttentionIconName' type='s' access='read'/>"
    "<property name='AttentionIconPixmap' type='a(iiay)' access='read'/>"
    "<property name='AttentionMovieName' type='s' access='read'/>"
    "<property name='ToolTip' type='(sa(iiay)ss)' access='read'/>"
    "<property name='ItemIsMenu' type='b' access='read'/>"
    "<property name='Menu' type='o' access='read'/>"
    "<method name='ContextMenu'><arg name='x' type='i' direction='in'/>"
    "<arg name='y' type='i' direction='in'/></method>"
    "<method name='Activate'><arg name='x' type='i' direction='in'/>"
    "<arg name='y' type='i' direction='in'/></method>"
    "<method name='SecondaryActivate'><arg name='x' type='i' direction='in'/>"
    "<arg name='y' type='i' direction='in'/></method>"
    "<method name='Scroll'><arg name='delta' type='i' direction='in'/>"
    "<arg name='orientation' type='s' direction='in'/></method>"
    "<signal name='NewTitle'/><signal name='NewIcon'/><signal name='NewAttentionIcon'/>"
    "<signal name='NewOverlayIcon'/><signal name='NewToolTip'/>"
    "<signal name='NewStatus'><arg name='status' type='s'/></signal>"
    "</interface></node>";

// Takes ownership of the error and frees it, so callers also use it just to discard one. Null
// gives an empty text.
std::string take_error(GError* error) {
  std::string text = error ? error->message : "";
  if (error) g_error_free(error);
  return text;
}

// The caller owns the returned pixbuf. On failure the result is null and why holds the decoder's
// message, which may be empty.
GdkPixbuf* decode_png(const std::string& bytes, std::string& why) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  GError* error = nullptr;
  bool good = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()),
                                      bytes.size(), &error) &&
              gdk_pixbuf_loader_close(loader, &error);
  // Closes a loader that failed without an error, as gdk-pixbuf warns about one released while
  // still open.
  if (!good && !error) gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* pixbuf = good ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  // The loader owns the pixbuf it hands out, so a reference is needed before the loader goes.
  if (pixbuf) g_object_ref(pixbuf);
  why = take_error(error);
  g_object_unref(loader);
  return pixbuf;
}

// Packs the pixels as four bytes each, alpha first, with no padding between rows: an opaque RGB
// pixel 10 20 30 becomes ff 10 20 30 in hexadecimal, and a 22 by 22 image takes 1936 bytes.
TrayPixmap to_argb(GdkPixbuf* pixbuf) {
  TrayPixmap out;
  out.width = gdk_pixbuf_get_width(pixbuf);
  out.height = gdk_pixbuf_get_height(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  out.argb.resize(static_cast<size_t>(out.width) * out.height * 4);
  size_t o = 0;
  for (int y = 0; y < out.height; ++y) {
    // Rows are found by the stride, not by width times channels, since they may be padded: 22 RGB
    // pixels fill 66 bytes, but the next row may start at 68.
    const guchar* row = pixels + static_cast<size_t>(y) * stride;
    for (int x = 0; x < out.width; ++x) {
      const guchar* p = row + static_cast<size_t>(x) * channels;
      out.argb[o++] = static_cast<char>(alpha ? p[3] : 0xff);
      out.argb[o++] = static_cast<char>(p[0]);
      out.argb[o++] = static_cast<char>(p[1]);
      out.argb[o++] = static_cast<char>(p[2]);
    }
  }
  return out;
}

GVariant* pixmaps_variant(const std::vector<TrayPixmap>& pixmaps) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
  for (const TrayPixmap& p : pixmaps) {
    // The array copies the bytes, so the variant does not depend on the pixmap after this call.
    GVariant* bytes =
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, p.argb.data(), p.argb.size(), 1);
    g_variant_builder_add(&builder, "(ii@ay)", p.width, p.height, bytes);
  }
  return g_variant_builder_end(&builder);
}

// The element type has to be spelled out, because an empty array has no element to take it from.
GVariant* no_pixmaps() {
  return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
}

}  // namespace

Result<std::vector<TrayPixmap>> tray_pixmaps(const std::string& png) {
  std::string why;
  GdkPixbuf* pixbuf = decode_png(png, why);
  if (!pixbuf) return fail("the tray icon image could not be read: " + why);
  std::vector<TrayPixmap> out;
  // Several sizes let the host choose one near its panel's height. Each is square whatever the
  // source's shape, so a 128 by 64 image is squeezed to fit 64 by 64.
  for (int size : {64, 32, 22}) {
    GdkPixbuf* scaled = gdk_pixbuf_scale_simple(pixbuf, size, size, GDK_INTERP_BILINEAR);
    // Scaling yields null when memory runs out. A lost size is tolerated as long as another one
    // succeeds.
    if (!scaled) continue;
    out.push_back(to_argb(scaled));
    g_object_unref(scaled);
  }
  g_object_unref(pixbuf);
  if (out.empty()) return fail("the tray icon image could not be scaled");
  return out;
}

// What a menu item's signal carries. The signal's closure owns it and deletes it when the handler
// is disconnected; the tray pointer is only borrowed.
struct StatusNotifierTray::ItemHandle {
  StatusNotifierTray* tray;
  std::string id;
};

struct SniCallbacks {
  static void method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                     GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
    auto* tray = static_cast<StatusNotifierTray*>(data);
    // Reply first: a handler may open windows and run for a while, and the host should not wait.
    GDBusMessage* message = g_dbus_method_invocation_get_message(invocation);
    // Sender and serial are read before the reply, because returning a value gives up the
    // invocation and with it the message.
    const char* sender = g_dbus_message_get_sender(message);
    const uint32_t serial = g_dbus_message_get_serial(message);
    // A null value is sent as an empty result, which fits since none of the declared methods has
    // an out argument.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (g_strcmp0(name, "Activate") == 0) {
      // If the note was already pushed out of the bounded queue, the present moment stands in for
      // the arrival.
      const auto arrived = tray->arrivals_->take(sender ? sender : "", serial);
      tray->icon_event(TrayIconEvent::Activate, arrived.value_or(std::chrono::steady_clock::now()));
    } else if (g_strcmp0(name, "ContextMenu") == 0) {
      gint32 x = 0, y = 0;
      g_variant_get(params, "(ii)", &x, &y);
      tray->popup_at(x, y);
    }
    // SecondaryActivate (the middle button) and Scroll mean nothing to this icon.
  }

  // Answers from the stored fields and not from the widgets. Every property declared in kItemXml
  // must get a value of its declared type here; a new one that is not a string needs its own
  // branch, as the last line returns an empty string.
  static GVariant* property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                            const gchar* name, GError**, gpointer data) {
    auto* tray = static_cast<StatusNotifierTray*>(data);
    const std::string p = name;
    if (p == "Category") return g_variant_new_string("ApplicationStatus");
    if (p == "Id") return g_variant_new_string("velorin");
    if (p == "Title") return g_variant_new_string(tray->tooltip_.c_str());
    // A host leaves a passive item out of the panel.
    if (p == "Status") return g_variant_new_string(tray->shown_ ? "Active" : "Passive");
    if (p == "WindowId") return g_variant_new_int32(0);
    if (p == "IconPixmap") return pixmaps_variant(tray->pixmaps_);
    if (p == "OverlayIconPixmap" || p == "AttentionIconPixmap") return no_pixmaps();
    if (p == "ToolTip")
      return g_variant_new("(s@a(iiay)ss)", "", no_pixmaps(), tray->tooltip_.c_str(), "");
    // Tells the host that a plain click is to call Activate and not to open the menu.
    if (p == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (p == "Menu") return g_variant_new_object_path(kTrayMenuPath);
    return g_variant_new_string("");  // the icon names: the pixmaps carry the image
  }

  static void watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
    // Runs again whenever the name gains an owner, so a restarted panel is given the item anew.
    static_cast<StatusNotifierTray*>(data)->register_with_watcher();
  }

  static void watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
    auto* tray = static_cast<StatusNotifierTray*>(data);
    // GIO also calls this once at the start if the name has no owner then, not only when an owner
    // leaves.
    tray->registered_ = false;
    tray->show_status_icon(true);
  }

  static void registered(GObject* source, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    // Tested before data is touched: the destructor cancels the call, but this callback still runs
    // afterwards, when the tray no longer exists.
    if (error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
      g_error_free(error);
      return;  // the tray is going away
    }
    auto* tray = static_cast<StatusNotifierTray*>(data);
    // An error reply counts as not registered, which brings the status icon back.
    tray->registered_ = reply != nullptr;
    tray->show_status_icon(!tray->registered_);
    if (reply) g_variant_unref(reply);
    if (error) g_error_free(error);
  }

  static gboolean pressed(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
    // Clicks on the status icon carry the time of handling; only Activate has an arrival noted
    // earlier.
    if (event->button == 1 && event->type == GDK_2BUTTON_PRESS)
      static_cast<StatusNotifierTray*>(data)->icon_event(TrayIconEvent::LeftDoubleClick,
                                                         std::chrono::steady_clock::now());
    // FALSE leaves the press to GTK, which raises popup-menu for the right button.
    return FALSE;
  }
  // A left click counts when the button comes up.
  static gboolean released(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
    if (event->button == 1 && event->type == GDK_BUTTON_RELEASE)
      static_cast<StatusNotifierTray*>(data)->icon_event(TrayIconEvent::LeftClick,
                                                         std::chrono::steady_clock::now());
    return FALSE;
  }
  // The right button only.
  static void popup(GtkStatusIcon*, guint, guint, gpointer data) {
    gtk_menu_popup_at_pointer(static_cast<StatusNotifierTray*>(data)->menu_, nullptr);
  }
};

StatusNotifierTray::~StatusNotifierTray() {
  // The idle source holds a plain pointer to this object. Its id is cleared when it runs, so a
  // source that has finished is not removed twice.
  if (make_source_) g_source_remove(make_source_);
  if (cancel_) {
    // Makes a registration still under way finish as cancelled, the one outcome in which
    // registered() leaves the tray alone.
    g_cancellable_cancel(cancel_);
    g_object_unref(cancel_);
  }
  if (watch_id_) g_bus_unwatch_name(watch_id_);
  // The ids and pointers tested here are unset when create() stopped early, for instance without a
  // session bus.
  if (object_id_) g_dbus_connection_unregister_object(bus_, object_id_);
  if (filter_id_) g_dbus_connection_remove_filter(bus_, filter_id_);
  if (menu_server_) g_object_unref(menu_server_);
  if (info_) g_dbus_node_info_unref(info_);
  if (bus_) {
    // Replies given already wait on the bus's own thread to be written: the host's click on
    // Quit is answered before the menu runs its handler, and the program may end right after.
    // The host waits on that answer.
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  }
  if (status_icon_) g_object_unref(status_icon_);
  if (menu_) {
    gtk_widget_destroy(GTK_WIDGET(menu_));
    // Destroying the menu takes it apart; this drops the reference that make_widgets() took.
    g_object_unref(menu_);
  }
}

Status<> StatusNotifierTray::create(const TraySpec& spec) {
  if (created_) return fail("the tray icon exists already");
  // Decoded before anything is stored, so a bad image leaves the tray as it was and create() can
  // be tried again.
  auto pixmaps = tray_pixmaps(spec.icon_png);
  if (!pixmaps) return fail(pixmaps.error());
  pixmaps_ = std::move(*pixmaps);
  icon_png_ = spec.icon_png;
  tooltip_ = spec.tooltip;
  for (const TrayMenuItem& item : spec.items) items_.push_back({item.id, item.text, item.enabled});
  // Must be set before the widgets are asked for, as make_widgets() does nothing without it.
  created_ = true;
  // Ahead of the bus's own callbacks on the loop's first turn, so that whatever a host asks
  // finds the menu made.
  make_source_ = g_idle_add_full(
      G_PRIORITY_HIGH,
      +[](gpointer data) -> gboolean {
        auto* tray = static_cast<StatusNotifierTray*>(data);
        // Cleared first, or make_widgets() would remove the very source that is running and
        // G_SOURCE_REMOVE would then act on it again.
        tray->make_source_ = 0;
        tray->make_widgets();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);

  // Without a session bus no host can be reached: the status icon is all there is.
  GError* error = nullptr;
  bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus_) {
    // Called only to free the error: the lack of a bus is not a failure for the caller.
    take_error(error);
    return ok();
  }
  // Added before the object is exported, so an Activate passes the filter before method() looks
  // for its note. The filter owns a shared_ptr of its own, so a run on the worker thread does not
  // depend on the tray's lifetime.
  filter_id_ = g_dbus_connection_add_filter(
      bus_, note_activate, new std::shared_ptr<ActivateArrivals>(arrivals_),
      +[](gpointer data) { delete static_cast<std::shared_ptr<ActivateArrivals>*>(data); });
  info_ = g_dbus_node_info_new_for_xml(kItemXml, nullptr);
  // The null entry is the property setter, not needed since every property is declared read only.
  static const GDBusInterfaceVTable vtable = {
      SniCallbacks::method, SniCallbacks::property, nullptr, {}};
  object_id_ = g_dbus_connection_register_object(bus_, kTrayItemPath, info_->interfaces[0], &vtable,
                                                 this, nullptr, &error);
  // Without an exported object the status icon has to do. object_id_ stays 0, which keeps the
  // other methods from emitting signals or serving a menu, while bus_ is kept for host_present().
  if (!object_id_) {
    take_error(error);
    return ok();
  }
  // Made before the watch starts, because the watch's callback begins the call that uses it.
  cancel_ = g_cancellable_new();
  // Until a watcher takes the item, the status icon shows; the name's owner may come and go.
  watch_id_ = g_bus_watch_name_on_connection(bus_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                             SniCallbacks::watcher_appeared,
                                             SniCallbacks::watcher_vanished, this, nullptr);
  return ok();
}

// Builds the menu once, from the idle source or from the first method that needs it, whichever
// comes sooner. Later calls return at once, so callers need not check.
void StatusNotifierTray::make_widgets() {
  if (menu_ || !created_) return;
  // Reached early through another method: the scheduled run has nothing left to do.
  if (make_source_) {
    g_source_remove(make_source_);
    make_source_ = 0;
  }
  menu_ = GTK_MENU(gtk_menu_new());
  // Gives the tray a reference of its own, dropped in the destructor.
  g_object_ref_sink(menu_);
  for (Item& item : items_) {
    if (item.id.empty()) {
      gtk_menu_shell_append(GTK_MENU_SHELL(menu_), gtk_separator_menu_item_new());
      continue;
    }
    GtkWidget* widget = gtk_menu_item_new_with_label(item.text.c_str());
    gtk_widget_set_sensitive(widget, item.enabled);
    g_signal_connect_data(
        widget, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
          auto* handle = static_cast<ItemHandle*>(data);
          handle->tray->choose(handle->id);
        }),
        new ItemHandle{this, item.id},
        [](gpointer data, GClosure*) { delete static_cast<ItemHandle*>(data); }, GConnectFlags{});
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_), widget);
    // From here on the setters change the live widget too. Separators never get this far.
    item.widget = widget;
  }
  gtk_widget_show_all(GTK_WIDGET(menu_));

  if (object_id_) {
    // The menu as the host shows it mirrors the GTK menu, texts and states included.
    menu_server_ = dbusmenu_server_new(kTrayMenuPath);
    DbusmenuMenuitem* root = dbusmenu_gtk_parse_menu_structure(GTK_WIDGET(menu_));
    dbusmenu_server_set_root(menu_server_, root);
    // The server holds its own reference to the root, so the one returned by the parser is
    // dropped.
    g_object_unref(root);
  }
  // show_status_icon() calls make_widgets() in turn; that ends at once because menu_ is already
  // set.
  show_status_icon(!registered_);
}

void StatusNotifierTray::popup_at(int x, int y) {
  make_widgets();
  // The host's call is no event of ours: a press of the pointer at its place stands in, so the
  // menu can take its grab as after a click on the icon itself.
  GdkWindow* root = gdk_get_default_root_window();
  GdkEvent* trigger = gdk_event_new(GDK_BUTTON_PRESS);
  // The event owns a reference to its window, which gdk_event_free() releases, so one is added
  // here.
  trigger->button.window = GDK_WINDOW(g_object_ref(root));
  trigger->button.time = GDK_CURRENT_TIME;
  // Button 3 is the right one, the usual opener of a context menu.
  trigger->button.button = 3;
  trigger->button.x = trigger->button.x_root = x;
  trigger->button.y = trigger->button.y_root = y;
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(root));
  if (GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr)
    gdk_event_set_device(trigger, pointer);
  // A single pixel at the host's coordinates, relative to the root window. With both anchors at
  // the north west, a call with 300, 40 asks for the menu's top left corner at that point.
  GdkRectangle at{x, y, 1, 1};
  gtk_menu_popup_at_rect(menu_, root, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, trigger);
  gdk_event_free(trigger);
}

// Sends an object path and no bus name, so the item is to be found on the connection that made the
// call. The answer comes later in registered(), and -1 stands for the default timeout.
void StatusNotifierTray::register_with_watcher() {
  g_dbus_connection_call(bus_, kWatcherName, kWatcherPath, kWatcherName,
                         "RegisterStatusNotifierItem", g_variant_new("(s)", kTrayItemPath), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, -1, cancel_, SniCallbacks::registered, this);
}

void StatusNotifierTray::make_status_icon() {
  std::string why;
  // The image at its full size, as GtkStatusIcon scales it down to the room it gets.
  GdkPixbuf* pixbuf = decode_png(icon_png_, why);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  // Shown as it is made: a status icon hidden and shown again before the notification area has
  // embedded it leaves GDK thawing an update it never froze (a Gdk-CRITICAL under fluxbox and
  // awesome at every start).
  status_icon_ = gtk_status_icon_new_from_pixbuf(pixbuf);
  gtk_status_icon_set_tooltip_text(status_icon_, tooltip_.c_str());
  gtk_status_icon_set_title(status_icon_, tooltip_.c_str());
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (pixbuf) g_object_unref(pixbuf);
  g_signal_connect(status_icon_, "button-press-event", G_CALLBACK(SniCallbacks::pressed), this);
  g_signal_connect(status_icon_, "button-release-event", G_CALLBACK(SniCallbacks::released), this);
  g_signal_connect(status_icon_, "popup-menu", G_CALLBACK(SniCallbacks::popup), this);
}

void StatusNotifierTray::show_status_icon(bool shown) {
  make_widgets();
  // Still null only if create() has not succeeded, as make_widgets() would otherwise have made it.
  if (!menu_) return;
  // Callers pass whether the icon is needed, and shown_ says whether the tray is wanted at all:
  // with no watcher but shown_ false, nothing appears.
  const bool visible = shown && shown_;
  // Made the first time it is to show, never before: a host that takes the item first means
  // it is never needed.
  if (!status_icon_) {
    if (visible) make_status_icon();
    return;
  }
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_status_icon_set_visible(status_icon_, visible);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

GtkMenu* StatusNotifierTray::menu() {
  make_widgets();
  return menu_;
}

GtkStatusIcon* StatusNotifierTray::status_icon() {
  make_widgets();
  return status_icon_;
}

bool StatusNotifierTray::status_icon_shown() {
  make_widgets();
  if (!status_icon_) return false;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  return gtk_status_icon_get_visible(status_icon_);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

StatusNotifierTray::Item* StatusNotifierTray::find_item(const std::string& id) {
  // Separators all have an empty id, so it names no single item and is refused.
  if (id.empty()) return nullptr;
  for (Item& item : items_)
    if (item.id == id) return &item;
  return nullptr;
}

Status<> StatusNotifierTray::set_item_text(const std::string& id, const std::string& text) {
  if (!created_) return fail("no tray icon");
  Item* item = find_item(id);
  if (!item) return fail("no tray item " + id);
  // Stored even when no widget exists yet, since make_widgets() takes its texts from here.
  item->text = text;
  if (item->widget) gtk_menu_item_set_label(GTK_MENU_ITEM(item->widget), text.c_str());
  return ok();
}

Status<> StatusNotifierTray::set_item_enabled(const std::string& id, bool enabled) {
  if (!created_) return fail("no tray icon");
  Item* item = find_item(id);
  if (!item) return fail("no tray item " + id);
  item->enabled = enabled;
  if (item->widget) gtk_widget_set_sensitive(item->widget, enabled);
  return ok();
}

Status<> StatusNotifierTray::set_tooltip(const std::string& text) {
  if (!created_) return fail("no tray icon");
  // Kept for property(), which serves it as both title and tooltip, and for a status icon made
  // later.
  tooltip_ = text;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  if (status_icon_) gtk_status_icon_set_tooltip_text(status_icon_, text.c_str());
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (object_id_) {
    // The signal carries no text: it prompts hosts to read the property again, so tooltip_ has to
    // be updated first. The null destination broadcasts it.
    g_dbus_connection_emit_signal(bus_, nullptr, kTrayItemPath, kItemInterface, "NewToolTip",
                                  nullptr, nullptr);
    g_dbus_connection_emit_signal(bus_, nullptr, kTrayItemPath, kItemInterface, "NewTitle", nullptr,
                                  nullptr);
  }
  return ok();
}

Status<> StatusNotifierTray::set_shown(bool shown) {
  if (!created_) return fail("no tray icon");
  shown_ = shown;
  // Worked out again from both conditions, so showing the tray does not bring up a status icon
  // beside a registered item.
  show_status_icon(!registered_);
  if (!object_id_) return ok();
  GError* error = nullptr;
  // Unlike NewToolTip, this signal carries the new value itself, in the same words that property()
  // uses for Status.
  if (!g_dbus_connection_emit_signal(bus_, nullptr, kTrayItemPath, kItemInterface, "NewStatus",
                                     g_variant_new("(s)", shown ? "Active" : "Passive"), &error))
    return fail("the tray icon's host was not told: " + take_error(error));
  return ok();
}

// Tries the cheap local answers first, then the bus, and last the X server. A true result means
// that a watcher or a notification area exists, not that the icon is visible.
bool StatusNotifierTray::host_present() {
  if (registered_) return true;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  if (status_icon_ && gtk_status_icon_is_embedded(status_icon_)) return true;
  G_GNUC_END_IGNORE_DEPRECATIONS
  // Asked now rather than taken from the name's watch, whose first answer the loop may not have
  // got to yet.
  if (bus_) {
    // Blocks the caller for at most five seconds; a call that fails or times out counts as no
    // owner.
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", kWatcherName), G_VARIANT_TYPE("(b)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    gboolean owned = FALSE;
    if (reply) {
      g_variant_get(reply, "(b)", &owned);
      g_variant_unref(reply);
    }
    if (owned) return true;
  }
  GdkDisplay* display = gdk_display_get_default();
  // The older notification area is an X11 matter, so on other displays the search ends here.
  if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  // A notification area announces itself by owning a selection named after its screen: on screen 0
  // that is _NET_SYSTEM_TRAY_S0.
  const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(x));
  return XGetSelectionOwner(x, XInternAtom(x, selection.c_str(), False)) != None;
}

void StatusNotifierTray::set_menu_handler(std::function<void(const std::string&)> h) {
  menu_handler_ = std::move(h);
}

void StatusNotifierTray::set_icon_handler(std::function<void(TrayIconEvent, SteadyTime)> h) {
  icon_handler_ = std::move(h);
}

void StatusNotifierTray::choose(const std::string& id) {
  // Runs a copy, so the handler may replace itself without destroying the function being executed.
  if (auto handler = menu_handler_) handler(id);
}

void StatusNotifierTray::icon_event(TrayIconEvent event, SteadyTime arrived) {
  // Copied for the same reason; without a handler the event is dropped.
  if (auto handler = icon_handler_) handler(event, arrived);
}

void ActivateArrivals::note(std::string sender, uint32_t serial, SteadyTime at) {
  std::lock_guard lock(mutex_);
  // Drops the oldest note when full: with 64 waiting, the 65th pushes out the first, and a later
  // take() for that one finds nothing.
  if (arrivals_.size() == kArrivalsKept) arrivals_.pop_front();
  arrivals_.push_back({std::move(sender), serial, at});
}

// Removes the note it finds, so an arrival is handed out once. A call that was never noted, or was
// pushed out, gives no value.
std::optional<SteadyTime> ActivateArrivals::take(const std::string& sender, uint32_t serial) {
  std::lock_guard lock(mutex_);
  for (auto it = arrivals_.begin(); it != arrivals_.end(); ++it) {
    if (it->serial != serial || it->sender != sender) continue;
    const SteadyTime at = it->at;
    arrivals_.erase(it);
    return at;
  }
  return std::nullopt;
}

size_t ActivateArrivals::pending() const {
  // Even reading the size needs the lock, since note() may be changing the queue on the bus's
  // thread.
  std::lock_guard lock(mutex_);
  return arrivals_.size();
}

}  // namespace velorin
