/*
 * Puts an icon with a menu into the desktop's panel through a subclass of the library's indicator,
 * and lends it a GtkStatusIcon of its own whenever the library asks for a fallback. create() works
 * in order of dependence: the image is checked and stored, then the menu and the hidden status
 * icon are made, and last the indicator that uses them. Menu choices go through choose() and
 * status icon clicks through icon_event() to the caller's handlers. The two fallback callbacks
 * reach the tray through the owner pointer kept in the indicator itself.
 */
#include "platform/linux/tray_indicator.h"

#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <cerrno>

namespace velorin {

// An indicator whose fallback is our own status icon: the library's stock one pops the menu up
// on a left click, where this program opens its mode menu instead.
struct VelorinIndicator {
  // Must stay the first member: GObject casts between the parent and this type rely on both
  // starting at the same address.
  AppIndicator parent;
  // Not owned. It is null until create() sets it and null again once the tray is destroyed, so
  // both callbacks test it.
  IndicatorTray* owner;
};
struct VelorinIndicatorClass {
  AppIndicatorClass parent_class;
};

struct TrayCallbacks {
  // Returns a new reference, which unfallback() drops, so the tray's own reference outlasts any
  // number of switches. Null means that there is no tray or no icon to show.
  static GtkStatusIcon* fallback(AppIndicator* indicator) {
    IndicatorTray* tray = reinterpret_cast<VelorinIndicator*>(indicator)->owner;
    if (!tray || !tray->status_icon_) return nullptr;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_status_icon_set_visible(tray->status_icon_, TRUE);
    G_GNUC_END_IGNORE_DEPRECATIONS
    tray->fallen_back_ = true;
    return GTK_STATUS_ICON(g_object_ref(tray->status_icon_));
  }
  static void unfallback(AppIndicator* indicator, GtkStatusIcon* icon) {
    // The icon comes in as an argument, so it can be hidden and released even when the tray has
    // gone; only the flag needs the owner.
    IndicatorTray* tray = reinterpret_cast<VelorinIndicator*>(indicator)->owner;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_status_icon_set_visible(icon, FALSE);
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (tray) tray->fallen_back_ = false;
    g_object_unref(icon);
  }
  static gboolean pressed(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
    // GDK reports a double click as press, release, press, double press, release. The handler
    // therefore sees LeftClick, LeftDoubleClick, LeftClick.
    if (event->button == 1 && event->type == GDK_2BUTTON_PRESS)
      static_cast<IndicatorTray*>(data)->icon_event(TrayIconEvent::LeftDoubleClick);
    // FALSE lets GTK go on with the press, which is how a right click turns into the popup-menu
    // signal.
    return FALSE;
  }
  // A left click counts when the button comes up, as the system tray reports it.
  static gboolean released(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
    if (event->button == 1 && event->type == GDK_BUTTON_RELEASE)
      static_cast<IndicatorTray*>(data)->icon_event(TrayIconEvent::LeftClick);
    return FALSE;
  }
  // The right button only.
  static void popup(GtkStatusIcon*, guint, guint, gpointer data) {
    auto* tray = static_cast<IndicatorTray*>(data);
    gtk_menu_popup_at_pointer(tray->menu_, nullptr);
  }
};

// Generates velorin_indicator_get_type(), which create() uses, and binds the init and class_init
// functions below by their names.
G_DEFINE_TYPE(VelorinIndicator, velorin_indicator, APP_INDICATOR_TYPE)

static void velorin_indicator_init(VelorinIndicator* self) {
  self->owner = nullptr;
}

static void velorin_indicator_class_init(VelorinIndicatorClass* klass) {
  AppIndicatorClass* base = APP_INDICATOR_CLASS(klass);
  base->fallback = TrayCallbacks::fallback;
  base->unfallback = TrayCallbacks::unfallback;
}

struct IndicatorTray::ItemHandle {
  IndicatorTray* tray;
  std::string id;
};

namespace {

// Serves as both the icon name and the file's stem, because the lookup in the theme path goes by
// file name: velorin-tray is found as velorin-tray.png.
constexpr const char* kIconName = "velorin-tray";

// Decodes the whole image only to learn whether it can be read. It runs before create() makes
// anything, so a bad image leaves no folder behind.
Status<> check_png(const std::string& bytes) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  GError* error = nullptr;
  bool good = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()),
                                      bytes.size(), &error) &&
              gdk_pixbuf_loader_close(loader, &error);
  // A failure that set no error may leave the loader open, and gdk-pixbuf warns when an unclosed
  // loader is released.
  if (!good && !error) gdk_pixbuf_loader_close(loader, nullptr);
  std::string text = error ? error->message : "";
  if (error) g_error_free(error);
  g_object_unref(loader);
  if (!good) return fail("the tray icon image could not be read: " + text);
  return ok();
}

}  // namespace

IndicatorTray::~IndicatorTray() {
  if (indicator_) {
    // Others may still hold references to the indicator, so it can outlive this object; its
    // callbacks must then find no tray.
    reinterpret_cast<VelorinIndicator*>(indicator_)->owner = nullptr;
    g_object_unref(indicator_);
  }
  if (status_icon_) g_object_unref(status_icon_);
  if (menu_) gtk_widget_destroy(GTK_WIDGET(menu_));
  // The file goes before its folder, since g_rmdir removes only an empty one. Either path is empty
  // if create() did not get that far.
  if (!icon_path_.empty()) g_remove(icon_path_.c_str());
  if (!icon_dir_.empty()) g_rmdir(icon_dir_.c_str());
}

Status<> IndicatorTray::create(const TraySpec& spec) {
  if (indicator_) return fail("the tray icon exists already");
  if (auto png = check_png(spec.icon_png); !png) return png;

  // The indicator names its icon by file: a private folder holds it for the program's life. It
  // sits in the user's runtime folder, which the session empties at logout, so a program that
  // is killed leaves nothing behind in /tmp.
  GError* error = nullptr;
  gchar* dir = g_build_filename(g_get_user_runtime_dir(), "velorin-tray-XXXXXX", nullptr);
  if (!g_mkdtemp_full(dir, 0700)) {
    // Copied before g_free, which may change errno.
    const int err = errno;
    g_free(dir);
    return fail(std::string("the tray icon could not be stored: ") + g_strerror(err));
  }
  icon_dir_ = dir;
  g_free(dir);
  icon_path_ = icon_dir_ + "/" + kIconName + ".png";
  if (!g_file_set_contents(icon_path_.c_str(), spec.icon_png.data(),
                           static_cast<gssize>(spec.icon_png.size()), &error)) {
    std::string text = error ? error->message : "";
    if (error) g_error_free(error);
    // Emptied so that the destructor does not try to remove this file; the folder's path stays,
    // and the folder is still removed.
    icon_path_.clear();
    return fail("the tray icon could not be stored: " + text);
  }

  menu_ = GTK_MENU(gtk_menu_new());
  g_object_ref_sink(menu_);
  for (const TrayMenuItem& item : spec.items) {
    // An empty id stands for a separator. It is not entered in items_, so no later call can
    // address it.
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
    items_.emplace_back(item.id, widget);
  }
  gtk_widget_show_all(GTK_WIDGET(menu_));

  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  status_icon_ = gtk_status_icon_new_from_file(icon_path_.c_str());
  // Starts hidden; fallback() is what shows it.
  gtk_status_icon_set_visible(status_icon_, FALSE);
  gtk_status_icon_set_tooltip_text(status_icon_, spec.tooltip.c_str());
  gtk_status_icon_set_title(status_icon_, spec.tooltip.c_str());
  G_GNUC_END_IGNORE_DEPRECATIONS
  g_signal_connect(status_icon_, "button-press-event", G_CALLBACK(TrayCallbacks::pressed), this);
  g_signal_connect(status_icon_, "button-release-event", G_CALLBACK(TrayCallbacks::released), this);
  g_signal_connect(status_icon_, "popup-menu", G_CALLBACK(TrayCallbacks::popup), this);

  indicator_ = APP_INDICATOR(g_object_new(velorin_indicator_get_type(), "id", "velorin", "category",
                                          "ApplicationStatus", nullptr));
  // Set before the indicator becomes active, since fallback() has no icon to give while the owner
  // is null.
  reinterpret_cast<VelorinIndicator*>(indicator_)->owner = this;
  app_indicator_set_icon_theme_path(indicator_, icon_dir_.c_str());
  app_indicator_set_icon_full(indicator_, kIconName, spec.tooltip.c_str());
  app_indicator_set_title(indicator_, spec.tooltip.c_str());
  app_indicator_set_menu(indicator_, menu_);
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
  return ok();
}

GtkWidget* IndicatorTray::find_item(const std::string& id) const {
  for (const auto& [item_id, widget] : items_)
    if (item_id == id) return widget;
  return nullptr;
}

Status<> IndicatorTray::set_item_text(const std::string& id, const std::string& text) {
  if (!menu_) return fail("no tray icon");
  GtkWidget* item = find_item(id);
  if (!item) return fail("no tray item " + id);
  gtk_menu_item_set_label(GTK_MENU_ITEM(item), text.c_str());
  return ok();
}

Status<> IndicatorTray::set_item_enabled(const std::string& id, bool enabled) {
  if (!menu_) return fail("no tray icon");
  GtkWidget* item = find_item(id);
  if (!item) return fail("no tray item " + id);
  gtk_widget_set_sensitive(item, enabled);
  return ok();
}

Status<> IndicatorTray::set_tooltip(const std::string& text) {
  // indicator_ is assigned last of the objects create() makes, so when it is set status_icon_
  // exists too.
  if (!indicator_) return fail("no tray icon");
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_status_icon_set_tooltip_text(status_icon_, text.c_str());
  G_GNUC_END_IGNORE_DEPRECATIONS
  app_indicator_set_title(indicator_, text.c_str());
  return ok();
}

void IndicatorTray::set_menu_handler(std::function<void(const std::string&)> h) {
  menu_handler_ = std::move(h);
}

void IndicatorTray::set_icon_handler(std::function<void(TrayIconEvent)> h) {
  icon_handler_ = std::move(h);
}

void IndicatorTray::choose(const std::string& id) {
  // Calls a copy, so a handler that replaces itself through set_menu_handler() does not destroy
  // the function that is running.
  if (auto handler = menu_handler_) handler(id);
}

void IndicatorTray::icon_event(TrayIconEvent event) {
  if (auto handler = icon_handler_) handler(event);
}

}  // namespace velorin
