/*
 * Checks IndicatorTray in both of its forms: as a status icon while the session bus has no
 * indicator host, and as an item registered with a host that the test plays itself. The first form
 * is tested on the GTK widgets directly, the second over D-Bus from a separate connection in the
 * same process. Tray and fake host are both served by the test thread's main loop, so what crosses
 * the bus is awaited by pumping that loop. The fixture provides the bus before a tray is created.
 * The bus outlives the single test, so the fake host has to give up its name when it goes.
 */
#include "platform/linux/tray_indicator.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <signal.h>
#include <stdio.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/glib_loop.h"

namespace velorin {
namespace {

// The tests need a session bus of their own: without one the indicator cannot look for a host.
void ensure_session_bus() {
  // The static initialiser runs once per process, so the tests share one bus. An address already
  // in the environment is used as it is, and no daemon is started.
  static bool started = [] {
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS")) return true;
    // With --fork the daemon goes to the background once it is ready, so pclose returns instead of
    // waiting for the bus to end.
    FILE* out = popen("dbus-daemon --session --fork --print-address=1 --print-pid=1", "r");
    if (!out) return false;
    char address[512] = {}, pid[32] = {};
    // The address line comes first and the process id second, so the order of the two reads
    // matters.
    bool read = fgets(address, sizeof(address), out) && fgets(pid, sizeof(pid), out);
    pclose(out);
    if (!read) return false;
    // fgets keeps the line end, which would become part of the address; atol below stops at it by
    // itself.
    address[strcspn(address, "\n")] = 0;
    setenv("DBUS_SESSION_BUS_ADDRESS", address, 1);
    // Static because atexit takes a plain function, so the lambda cannot capture anything. The
    // forked daemon would otherwise outlive the tests.
    static pid_t bus = static_cast<pid_t>(std::atol(pid));
    std::atexit([] { kill(bus, SIGTERM); });
    return true;
  }();
  (void)started;
}

std::string test_png() {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 64, 64);
  // The colour is read as RGBA: red 0x33, green 0x66, blue 0xcc and alpha 0xff, which is opaque.
  gdk_pixbuf_fill(pixbuf, 0x3366ccff);
  gchar* buffer = nullptr;
  gsize size = 0;
  // The first nullptr is the place for an error, the second ends the list of options.
  gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr);
  // Built with the size because PNG data contains zero bytes.
  std::string out(buffer, size);
  g_free(buffer);
  g_object_unref(pixbuf);
  return out;
}

// Entries with an empty id and text become separators. The tests rely on the positions: the status
// line is at 0, "pause" at 3 and "quit" at 5, so an entry put in front of these shifts the indexes
// they use.
TraySpec test_spec() {
  return TraySpec{test_png(),
                  "Velorin",
                  {{"status", "Velorin – running", false},
                   {"", "", true},
                   {"menu", "Open the menu (Ctrl+Space)", true},
                   {"pause", "Pause", true},
                   {"", "", true},
                   {"quit", "Quit", true}}};
}

struct MenuEntry {
  std::string label;  // "-" for a separator
  bool enabled;
  bool operator==(const MenuEntry&) const = default;
};

// The menu's entries in the order shown. A separator is itself a GtkMenuItem, so it has to be
// recognised before a label is asked for, and it is reported as enabled whatever its state. The
// list is freed here; the widgets stay with the menu.
std::vector<MenuEntry> entries(GtkMenu* menu) {
  std::vector<MenuEntry> out;
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* l = children; l; l = l->next) {
    GtkWidget* w = GTK_WIDGET(l->data);
    if (GTK_IS_SEPARATOR_MENU_ITEM(w))
      out.push_back({"-", true});
    else
      out.push_back({gtk_menu_item_get_label(GTK_MENU_ITEM(w)), gtk_widget_get_sensitive(w) != 0});
  }
  g_list_free(children);
  return out;
}

// Searches by the text shown, not by id, so a renamed item is found under its new text. Gives
// nullptr when nothing matches, and the last one when several do.
GtkMenuItem* item_labelled(GtkMenu* menu, const std::string& label) {
  GtkMenuItem* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* l = children; l; l = l->next)
    if (GTK_IS_MENU_ITEM(l->data) && !GTK_IS_SEPARATOR_MENU_ITEM(l->data) &&
        label == gtk_menu_item_get_label(GTK_MENU_ITEM(l->data)))
      found = GTK_MENU_ITEM(l->data);
  g_list_free(children);
  return found;
}

// Sends the icon a made-up mouse event; the handlers have run when this returns. `type` must be a
// button event, since the button number is written into that part of the event. A double press
// also travels as "button-press-event" and is told apart by its type.
bool emit_button(GtkStatusIcon* icon, const char* signal, GdkEventType type, guint button) {
  GdkEvent* event = gdk_event_new(type);
  event->button.button = button;
  gboolean handled = FALSE;
  g_signal_emit_by_name(icon, signal, event, &handled);
  gdk_event_free(event);
  return handled;
}

class IndicatorTrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp keeps the test body from running, so the bodies may use GTK without asking
    // again.
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "GTK needs a display";
    ensure_session_bus();
  }
};

TEST_F(IndicatorTrayTest, WithoutAnIndicatorHostTheStatusIconCarriesMenuAndClicks) {
  IndicatorTray tray;
  std::vector<std::string> chosen;
  std::vector<TrayIconEvent> clicks;
  tray.set_menu_handler([&](const std::string& id) { chosen.push_back(id); });
  tray.set_icon_handler([&](TrayIconEvent e) { clicks.push_back(e); });
  ASSERT_TRUE(tray.create(test_spec()));
  // create returns before it is settled that no host answers, so the icon is awaited with the loop
  // running.
  ASSERT_TRUE(testing::pump_until([&] { return tray.status_icon_shown(); }));

  EXPECT_EQ(entries(tray.menu()), (std::vector<MenuEntry>{{"Velorin – running", false},
                                                          {"-", true},
                                                          {"Open the menu (Ctrl+Space)", true},
                                                          {"Pause", true},
                                                          {"-", true},
                                                          {"Quit", true}}));
  // GtkStatusIcon is deprecated in GTK 3; the macros silence the warnings for this one call.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gchar* tooltip = gtk_status_icon_get_tooltip_text(tray.status_icon());
  G_GNUC_END_IGNORE_DEPRECATIONS
  EXPECT_STREQ(tooltip, "Velorin");
  // GTK hands out a copy of the tooltip, which the caller frees.
  g_free(tooltip);

  // Activates the items without opening the menu. The handler gets the ids from the spec, "pause"
  // and "quit", not the texts shown.
  gtk_menu_item_activate(item_labelled(tray.menu(), "Pause"));
  gtk_menu_item_activate(item_labelled(tray.menu(), "Quit"));
  EXPECT_EQ(chosen, (std::vector<std::string>{"pause", "quit"}));

  // A double click as the tray reports it: press, release, press, double press, release.
  GtkStatusIcon* icon = tray.status_icon();
  // A left click is reported on release and a double click on the double press, while plain
  // presses report nothing. The five events so give LeftClick, LeftDoubleClick, LeftClick.
  emit_button(icon, "button-press-event", GDK_BUTTON_PRESS, 1);
  emit_button(icon, "button-release-event", GDK_BUTTON_RELEASE, 1);
  emit_button(icon, "button-press-event", GDK_BUTTON_PRESS, 1);
  emit_button(icon, "button-press-event", GDK_2BUTTON_PRESS, 1);
  emit_button(icon, "button-release-event", GDK_BUTTON_RELEASE, 1);
  // The right and middle buttons are no clicks of the icon.
  emit_button(icon, "button-release-event", GDK_BUTTON_RELEASE, 3);
  emit_button(icon, "button-press-event", GDK_2BUTTON_PRESS, 2);
  EXPECT_EQ(clicks,
            (std::vector<TrayIconEvent>{TrayIconEvent::LeftClick, TrayIconEvent::LeftDoubleClick,
                                        TrayIconEvent::LeftClick}));
}

TEST_F(IndicatorTrayTest, ItemTextsAndStatesChangeAndUnknownItemsFail) {
  IndicatorTray tray;
  EXPECT_FALSE(tray.set_item_text("pause", "Resume"));  // nothing created yet
  ASSERT_TRUE(tray.create(test_spec()));
  ASSERT_TRUE(tray.set_item_text("pause", "Resume"));
  ASSERT_TRUE(tray.set_item_text("status", "Velorin – paused"));
  ASSERT_TRUE(tray.set_item_enabled("quit", false));
  ASSERT_TRUE(tray.set_tooltip("Velorin"));
  // Read without pumping the loop: the setters change the widgets at once. The status line shows
  // its new text and is still disabled, so changing a text leaves the state alone.
  auto now = entries(tray.menu());
  EXPECT_EQ(now[0], (MenuEntry{"Velorin – paused", false}));
  EXPECT_EQ(now[3], (MenuEntry{"Resume", true}));
  EXPECT_EQ(now[5], (MenuEntry{"Quit", false}));
  std::vector<std::string> chosen;
  // Set after create this time, while the other tests set it before; both work. The renamed item
  // still reports its id "pause".
  tray.set_menu_handler([&](const std::string& id) { chosen.push_back(id); });
  gtk_menu_item_activate(item_labelled(tray.menu(), "Resume"));
  EXPECT_EQ(chosen, std::vector<std::string>{"pause"});

  auto unknown = tray.set_item_text("update", "Update to 0.7.0");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "no tray item update");
  // The separators have the empty id in the spec, but it does not address them.
  EXPECT_FALSE(tray.set_item_enabled("", true));
  // A tray can be created once; a second create on the same object fails.
  EXPECT_FALSE(tray.create(test_spec()));
}

TEST_F(IndicatorTrayTest, ImageThatIsNoPngFailsTheCreation) {
  IndicatorTray tray;
  TraySpec spec = test_spec();
  spec.icon_png = "not a png";
  auto created = tray.create(spec);
  ASSERT_FALSE(created);
  EXPECT_NE(created.error().find("tray icon image"), std::string::npos);
  // A refused image leaves no menu behind.
  EXPECT_EQ(tray.menu(), nullptr);
}

// A StatusNotifierWatcher on a connection of its own, as a panel that hosts indicators runs it.
class FakeWatcher {
 public:
  FakeWatcher() {
    GError* error = nullptr;
    // Opens a new connection rather than the shared one of the process, so the tray sees a
    // different bus client, and closing it at the end does not cut the tray off.
    connection_ = g_dbus_connection_new_for_address_sync(
        std::getenv("DBUS_SESSION_BUS_ADDRESS"),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    // A constructor cannot return the failure: connection_ stays null, which ready() reports and
    // the destructor checks.
    if (!connection_) {
      g_error_free(error);
      return;
    }
    // GDBus checks incoming calls against this description, so the callbacks below see just the
    // methods and properties declared here.
    static const char* xml =
        "<node><interface name='org.kde.StatusNotifierWatcher'>"
        "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
        "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
        "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
        "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
        "<property name='ProtocolVersion' type='i' access='read'/>"
        "</interface></node>";
    info_ = g_dbus_node_info_new_for_xml(xml, nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
           GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
          // The object registers itself as the callbacks' data, so it must stay at its address
          // until it is unregistered.
          auto* self = static_cast<FakeWatcher*>(data);
          if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
            // "&s" borrows the text from the parameters; assigning it to the member makes the copy
            // that outlasts the call.
            const gchar* path = nullptr;
            g_variant_get(params, "(&s)", &path);
            self->item_sender = sender;
            self->item_path = path;
          }
          // Both methods have no results, so an empty answer fits either one. Without an answer
          // the caller would wait until its timeout.
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
           GError**, gpointer) -> GVariant* {
          if (g_strcmp0(property, "IsStatusNotifierHostRegistered") == 0)
            return g_variant_new_boolean(TRUE);
          if (g_strcmp0(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
          // What remains is RegisteredStatusNotifierItems, which stays an empty list even after an
          // item has registered.
          return g_variant_new_strv(nullptr, 0);
        },
        nullptr,
        {}};
    // The object is registered before the name is requested, so a client that reacts to the name
    // finds the object in place. The destructor goes the other way round and gives up the name
    // first.
    registration_ =
        g_dbus_connection_register_object(connection_, "/StatusNotifierWatcher",
                                          info_->interfaces[0], &vtable, this, nullptr, nullptr);
    owner_ = g_bus_own_name_on_connection(connection_, "org.kde.StatusNotifierWatcher",
                                          G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr, nullptr,
                                          nullptr);
  }
  ~FakeWatcher() {
    if (!connection_) return;
    g_bus_unown_name(owner_);
    g_dbus_connection_unregister_object(connection_, registration_);
    g_dbus_node_info_unref(info_);
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
  }

  // An asynchronous call to the item (which lives on this thread's main loop), pumped until done.
  GVariant* call(const std::string& path, const char* interface, const char* method,
                 GVariant* params) {
    GVariant* reply = nullptr;
    bool done = false;
    // The callback takes a single pointer, so the addresses of both locals travel together in this
    // struct.
    struct Wait {
      GVariant** reply;
      bool* done;
    } wait{&reply, &done};
    // A blocking call would stop the very loop that has to answer it. Errors are dropped: a failed
    // call gives nullptr, while a reply belongs to the caller, who must unref it.
    g_dbus_connection_call(
        connection_, item_sender.c_str(), path.c_str(), interface, method, params, nullptr,
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* w = static_cast<Wait*>(data);
          *w->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
          *w->done = true;
        },
        &wait);
    testing::pump_until([&] { return done; });
    return reply;
  }
  std::string item_property(const char* name) {
    GVariant* reply = call(item_path, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
    // A failed call gives an empty text, and so does a property that is neither a string nor an
    // object path. Both types are needed: "Menu" is a path, "IconName" a string.
    if (!reply) return {};
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    std::string out = g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ||
                              g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)
                          ? g_variant_get_string(value, nullptr)
                          : "";
    g_variant_unref(value);
    g_variant_unref(reply);
    return out;
  }
  // The menu as the host sees it: labels ("-" for separators) with their item ids.
  std::vector<std::pair<std::string, int>> menu_layout(const std::string& menu_path) {
    std::vector<std::pair<std::string, int>> out;
    // Asks for the layout from the root item 0, with all levels (-1) and, through the empty list
    // of names, all properties.
    GVariant* reply = call(menu_path, "com.canonical.dbusmenu", "GetLayout",
                           g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    if (!reply) return out;
    guint revision = 0;
    GVariant* root = nullptr;
    // The root is a triple of id, properties and children; '@' takes it out as one value, so index
    // 2 below is the list of children.
    g_variant_get(reply, "(u@(ia{sv}av))", &revision, &root);
    GVariant* children = g_variant_get_child_value(root, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
      // Each child is wrapped in a variant and has to be unwrapped before its fields can be read.
      // Both steps give a new reference, as does taking the properties, hence the three unrefs at
      // the end of the loop.
      GVariant* boxed = g_variant_get_child_value(children, i);
      GVariant* child = g_variant_get_variant(boxed);
      gint32 id = 0;
      GVariant* props = nullptr;
      g_variant_get_child(child, 0, "i", &id);
      props = g_variant_get_child_value(child, 1);
      // A lookup leaves the pointer alone when the property is absent, so the nullptr tells a
      // missing label or type. The texts found point into `props` and are copied into `out` before
      // it is released.
      const gchar* label = nullptr;
      const gchar* type = nullptr;
      g_variant_lookup(props, "label", "&s", &label);
      g_variant_lookup(props, "type", "&s", &type);
      out.emplace_back(g_strcmp0(type, "separator") == 0 ? "-" : (label ? label : ""), id);
      g_variant_unref(props);
      g_variant_unref(child);
      g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(root);
    g_variant_unref(reply);
    return out;
  }
  bool ready() const { return connection_ != nullptr; }

  // The unique bus name and object path of the registered item, to which the calls above are sent;
  // empty until a registration has arrived through the main loop.
  std::string item_sender;
  std::string item_path;

 private:
  GDBusConnection* connection_ = nullptr;
  GDBusNodeInfo* info_ = nullptr;
  guint registration_ = 0;
  guint owner_ = 0;
};

TEST_F(IndicatorTrayTest, AnIndicatorHostTakesOverFromTheStatusIconAndServesTheMenu) {
  IndicatorTray tray;
  std::vector<std::string> chosen;
  tray.set_menu_handler([&](const std::string& id) { chosen.push_back(id); });
  ASSERT_TRUE(tray.create(test_spec()));
  // The test has to begin without a host, so that the later disappearance of the icon is a real
  // change.
  ASSERT_TRUE(testing::pump_until([&] { return tray.status_icon_shown(); }));

  // A panel with an indicator host appears: the item registers and our icon goes, so the user
  // never sees two.
  FakeWatcher watcher;
  ASSERT_TRUE(watcher.ready());
  ASSERT_TRUE(testing::pump_until([&] { return !watcher.item_path.empty(); }));
  // Awaited separately: the registration reaches the watcher before the tray has necessarily
  // hidden its own icon.
  EXPECT_TRUE(testing::pump_until([&] { return !tray.status_icon_shown(); }));

  EXPECT_EQ(watcher.item_property("IconName"), "velorin-tray");
  EXPECT_EQ(watcher.item_property("Title"), "Velorin");
  const std::string theme_path = watcher.item_property("IconThemePath");
  // The icon travels as a name and a folder, not as image data, so the file must exist where a
  // host would look for it.
  EXPECT_TRUE(g_file_test((theme_path + "/velorin-tray.png").c_str(), G_FILE_TEST_IS_REGULAR))
      << theme_path;
  // The icon's folder lives in the session's runtime folder, never in /tmp.
  EXPECT_EQ(std::filesystem::path(theme_path).parent_path(),
            std::filesystem::path(g_get_user_runtime_dir()))
      << theme_path;
  // The item does not carry its menu but names the object that serves it, which the calls below
  // address.
  const std::string menu_path = watcher.item_property("Menu");
  ASSERT_FALSE(menu_path.empty());

  auto layout = watcher.menu_layout(menu_path);
  std::vector<std::string> labels;
  for (auto& [label, id] : layout) labels.push_back(label);
  EXPECT_EQ(labels, (std::vector<std::string>{"Velorin – running", "-",
                                              "Open the menu (Ctrl+Space)", "Pause", "-", "Quit"}));

  // The host's click on an item reaches the menu handler with the item's id.
  ASSERT_EQ(layout.size(), 6u);
  // The id comes from the layout, since the ids of the exported menu need not match the positions;
  // entry 3 is "Pause". The handler's call is then awaited separately from the reply.
  GVariant* reply = watcher.call(
      menu_path, "com.canonical.dbusmenu", "Event",
      g_variant_new("(isvu)", layout[3].second, "clicked", g_variant_new_int32(0), 0u));
  if (reply) g_variant_unref(reply);
  EXPECT_TRUE(testing::pump_until([&] { return !chosen.empty(); }));
  EXPECT_EQ(chosen, std::vector<std::string>{"pause"});

  // A changed text reaches the host.
  ASSERT_TRUE(tray.set_item_text("pause", "Resume"));
  // The change arrives at some later turn of the loop, so the whole layout is fetched again on
  // each try. The size is checked first because a failed call gives an empty list, in which index
  // 3 does not exist.
  EXPECT_TRUE(testing::pump_until([&] {
    auto now = watcher.menu_layout(menu_path);
    return now.size() == 6 && now[3].first == "Resume";
  }));
}

}  // namespace
}  // namespace velorin
