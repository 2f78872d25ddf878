#include "platform/linux/tray_indicator.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <signal.h>
#include <stdio.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/glib_loop.h"

namespace velorin {
namespace {

// The tests need a session bus of their own: without one the indicator cannot look for a host.
void ensure_session_bus() {
  static bool started = [] {
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS")) return true;
    FILE* out = popen("dbus-daemon --session --fork --print-address=1 --print-pid=1", "r");
    if (!out) return false;
    char address[512] = {}, pid[32] = {};
    bool read = fgets(address, sizeof(address), out) && fgets(pid, sizeof(pid), out);
    pclose(out);
    if (!read) return false;
    address[strcspn(address, "\n")] = 0;
    setenv("DBUS_SESSION_BUS_ADDRESS", address, 1);
    static pid_t bus = static_cast<pid_t>(std::atol(pid));
    std::atexit([] { kill(bus, SIGTERM); });
    return true;
  }();
  (void)started;
}

std::string test_png() {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 64, 64);
  gdk_pixbuf_fill(pixbuf, 0x3366ccff);
  gchar* buffer = nullptr;
  gsize size = 0;
  gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr);
  std::string out(buffer, size);
  g_free(buffer);
  g_object_unref(pixbuf);
  return out;
}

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
  ASSERT_TRUE(testing::pump_until([&] { return tray.status_icon_shown(); }));

  EXPECT_EQ(entries(tray.menu()), (std::vector<MenuEntry>{{"Velorin – running", false},
                                                          {"-", true},
                                                          {"Open the menu (Ctrl+Space)", true},
                                                          {"Pause", true},
                                                          {"-", true},
                                                          {"Quit", true}}));
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gchar* tooltip = gtk_status_icon_get_tooltip_text(tray.status_icon());
  G_GNUC_END_IGNORE_DEPRECATIONS
  EXPECT_STREQ(tooltip, "Velorin");
  g_free(tooltip);

  gtk_menu_item_activate(item_labelled(tray.menu(), "Pause"));
  gtk_menu_item_activate(item_labelled(tray.menu(), "Quit"));
  EXPECT_EQ(chosen, (std::vector<std::string>{"pause", "quit"}));

  // A double click as the tray reports it: press, release, press, double press, release.
  GtkStatusIcon* icon = tray.status_icon();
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
  auto now = entries(tray.menu());
  EXPECT_EQ(now[0], (MenuEntry{"Velorin – paused", false}));
  EXPECT_EQ(now[3], (MenuEntry{"Resume", true}));
  EXPECT_EQ(now[5], (MenuEntry{"Quit", false}));
  std::vector<std::string> chosen;
  tray.set_menu_handler([&](const std::string& id) { chosen.push_back(id); });
  gtk_menu_item_activate(item_labelled(tray.menu(), "Resume"));
  EXPECT_EQ(chosen, std::vector<std::string>{"pause"});

  auto unknown = tray.set_item_text("update", "Update to 0.7.0");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "no tray item update");
  EXPECT_FALSE(tray.set_item_enabled("", true));
  EXPECT_FALSE(tray.create(test_spec()));
}

TEST_F(IndicatorTrayTest, ImageThatIsNoPngFailsTheCreation) {
  IndicatorTray tray;
  TraySpec spec = test_spec();
  spec.icon_png = "not a png";
  auto created = tray.create(spec);
  ASSERT_FALSE(created);
  EXPECT_NE(created.error().find("tray icon image"), std::string::npos);
  EXPECT_EQ(tray.menu(), nullptr);
}

}  // namespace
}  // namespace velorin
