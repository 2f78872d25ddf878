/*
 * Drives the Linux tray through both of its faces: the GtkStatusIcon it shows when no
 * StatusNotifierWatcher is on the session bus, and the D-Bus item it registers once one appears. A
 * spec built from a generated PNG goes into create(), and the checks read back the GTK menu, the
 * tooltip, the item's properties and the dbusmenu layout. Clicks made on either face come back
 * through two handlers that the fixture records. What crosses the bus or waits for the main loop
 * is checked by pumping the loop until it holds; the rest is checked at once.
 */
#include "platform/linux/tray_sni.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_sni_watcher.h"
#include "support/glib_loop.h"

namespace velorin {
namespace {

using testing::FakeSniWatcher;

// A colour whose channels all differ, so a swapped byte order shows.
constexpr guint32 kRgba = 0x3366cc80;

// Encodes a square image of one colour. gdk_pixbuf_fill reads its argument as RGBA, so 0x3366cc80
// is red 0x33, green 0x66, blue 0xcc and alpha 0x80; the pixmap checks expect the same bytes with
// the alpha moved to the front.
std::string test_png(int size = 64) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, size, size);
  gdk_pixbuf_fill(pixbuf, kRgba);
  gchar* buffer = nullptr;
  gsize length = 0;
  gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &length, "png", nullptr, nullptr);
  // The length is given because PNG data holds zero bytes, at which a string made from the pointer
  // alone would end.
  std::string out(buffer, length);
  g_free(buffer);
  g_object_unref(pixbuf);
  return out;
}

// Six entries, two of them separators with an empty id and label. Tests use the positions: index 2
// is "menu", 3 is "pause" and 5 is "quit", separators counted.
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

// Flattens a menu to strings that compare in one go: a separator becomes "-", and an insensitive
// item gets " (disabled)" after its label.
std::vector<std::string> labels(GtkMenu* menu) {
  std::vector<std::string> out;
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* l = children; l; l = l->next) {
    GtkWidget* w = GTK_WIDGET(l->data);
    // Asked first because a separator is a GtkMenuItem too and would pass the cast below.
    if (GTK_IS_SEPARATOR_MENU_ITEM(w)) {
      out.push_back("-");
      continue;
    }
    std::string text = gtk_menu_item_get_label(GTK_MENU_ITEM(w));
    if (!gtk_widget_get_sensitive(w)) text += " (disabled)";
    out.push_back(text);
  }
  // Frees the list only; the widgets in it still belong to the menu.
  g_list_free(children);
  return out;
}

// Finds an item by its exact current label, so a renamed item answers to its new text only. Gives
// null when nothing matches, and the last match if two items share a label.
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

// Emits the signal straight on the icon with a made-up event, so no pointer or panel is needed.
// Only the event's type and button are filled in; gdk_event_new leaves the rest zeroed.
void emit_button(GtkStatusIcon* icon, const char* signal, GdkEventType type, guint button) {
  GdkEvent* event = gdk_event_new(type);
  event->button.button = button;
  gboolean handled = FALSE;
  // These signals return a gboolean, so the emission needs a place to store it after the event
  // argument.
  g_signal_emit_by_name(icon, signal, event, &handled);
  gdk_event_free(event);
}

// What labels() gives for test_spec(): the status entry is created disabled, hence its suffix. The
// dbusmenu layout is compared with the same list.
const std::vector<std::string> kLabels = {
    "Velorin – running (disabled)", "-", "Open the menu (Ctrl+Space)", "Pause", "-", "Quit"};

class StatusNotifierTrayTest : public ::testing::Test {
 protected:
  // A skip in SetUp also skips the test's body, so no test runs against a missing display or bus.
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "GTK needs a display";
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
      GTEST_SKIP() << "needs a session bus (scripts/with-desktop.sh)";
    tray.set_menu_handler([this](const std::string& id) { chosen.push_back(id); });
    // The arrival time is dropped here; the test that needs it installs a handler of its own.
    tray.set_icon_handler([this](TrayIconEvent e, SteadyTime) { events.push_back(e); });
  }
  StatusNotifierTray tray;
  std::vector<std::string> chosen;
  std::vector<TrayIconEvent> events;
};

TEST(TrayPixmapsTest, ArgbInNetworkByteOrderAtThreeSizes) {
  // The 64 pixel source is delivered at its own size and scaled down to 32 and 22.
  auto pixmaps = tray_pixmaps(test_png());
  ASSERT_TRUE(pixmaps) << pixmaps.error();
  std::vector<int> sizes;
  for (const TrayPixmap& p : *pixmaps) {
    sizes.push_back(p.width);
    EXPECT_EQ(p.height, p.width);
    // Four bytes a pixel with no padding between rows: 64 x 64 gives 16384 bytes, 22 x 22 gives
    // 1936. Asserted, since the substr calls below count on it.
    ASSERT_EQ(p.argb.size(), static_cast<size_t>(p.width * p.height * 4));
    // Every pixel: alpha, red, green, blue, most significant first.
    EXPECT_EQ(p.argb.substr(0, 4), std::string("\x80\x33\x66\xcc", 4));
    // The last pixel as well, so that a conversion that stops short is noticed.
    EXPECT_EQ(p.argb.substr(p.argb.size() - 4), std::string("\x80\x33\x66\xcc", 4));
  }
  EXPECT_EQ(sizes, (std::vector<int>{64, 32, 22}));

  auto broken = tray_pixmaps("not a png");
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().find("tray icon image"), std::string::npos);
}

TEST_F(StatusNotifierTrayTest, WithoutAWatcherTheStatusIconCarriesMenuAndClicks) {
  ASSERT_TRUE(tray.create(test_spec()));
  // No turn of the loop lies between create() and these reads, so the accessors must have the
  // widgets ready by themselves.
  EXPECT_TRUE(tray.status_icon_shown());
  EXPECT_FALSE(tray.registered());
  EXPECT_EQ(labels(tray.menu()), kLabels);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gchar* tooltip = gtk_status_icon_get_tooltip_text(tray.status_icon());
  G_GNUC_END_IGNORE_DEPRECATIONS
  EXPECT_STREQ(tooltip, "Velorin");
  g_free(tooltip);

  // The handler gets the item's id, not its label, and gets it during the activation: nothing is
  // pumped before the check.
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
  // The first release gives a LeftClick, the double press a LeftDoubleClick and the last release
  // another LeftClick; plain presses give nothing.
  EXPECT_EQ(events,
            (std::vector<TrayIconEvent>{TrayIconEvent::LeftClick, TrayIconEvent::LeftDoubleClick,
                                        TrayIconEvent::LeftClick}));
}

TEST_F(StatusNotifierTrayTest, ItemTextsAndStatesChangeAndUnknownItemsFail) {
  EXPECT_FALSE(tray.set_item_text("pause", "Resume"));  // nothing created yet
  ASSERT_TRUE(tray.create(test_spec()));
  ASSERT_TRUE(tray.set_item_text("pause", "Resume"));
  ASSERT_TRUE(tray.set_item_enabled("quit", false));
  auto now = labels(tray.menu());
  EXPECT_EQ(now[3], "Resume");
  EXPECT_EQ(now[5], "Quit (disabled)");
  auto unknown = tray.set_item_text("update", "Update to 0.7.0");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "no tray item update");
  // The separators carry an empty id, so an empty id must not find one of them.
  EXPECT_FALSE(tray.set_item_enabled("", true));
  // A tray that exists already refuses a second create().
  EXPECT_FALSE(tray.create(test_spec()));
}

TEST_F(StatusNotifierTrayTest, ImageThatIsNoPngFailsTheCreation) {
  TraySpec spec = test_spec();
  spec.icon_png = "not a png";
  auto created = tray.create(spec);
  ASSERT_FALSE(created);
  EXPECT_NE(created.error().find("tray icon image"), std::string::npos);
  // A failed creation leaves no menu behind.
  EXPECT_EQ(tray.menu(), nullptr);
}

TEST_F(StatusNotifierTrayTest, TheWidgetsComeOnTheLoopsFirstTurnWithTheChangesMadeBefore) {
  ASSERT_TRUE(tray.create(test_spec()));
  // Nothing of GTK's widgets is made while start-up goes on...
  EXPECT_FALSE(tray.widgets_made());
  ASSERT_TRUE(tray.set_item_text("pause", "Resume"));
  ASSERT_TRUE(tray.set_item_enabled("menu", false));
  ASSERT_TRUE(tray.set_tooltip("Velorin (paused)"));
  // ...and the loop's first turn makes them, without anyone asking, as they stand by then.
  ASSERT_TRUE(testing::pump_until([&] { return tray.widgets_made(); }));
  EXPECT_TRUE(tray.status_icon_shown());
  auto now = labels(tray.menu());
  EXPECT_EQ(now[2], "Open the menu (Ctrl+Space) (disabled)");
  EXPECT_EQ(now[3], "Resume");
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gchar* tooltip = gtk_status_icon_get_tooltip_text(tray.status_icon());
  G_GNUC_END_IGNORE_DEPRECATIONS
  EXPECT_STREQ(tooltip, "Velorin (paused)");
  g_free(tooltip);
}

// The first click's handler keeps the loop busy until the second click has reached the
// program: the second is reported with the time it arrived, before that handler ended, so the
// pair still reads as a double click however long the loop was away.
TEST_F(StatusNotifierTrayTest, AnActivateCarriesTheTimeItArrivedNotWhenTheLoopGotToIt) {
  ASSERT_TRUE(tray.create(test_spec()));
  FakeSniWatcher watcher;
  ASSERT_TRUE(watcher.ready());
  ASSERT_TRUE(testing::pump_until([&] { return tray.registered(); }));

  std::vector<SteadyTime> arrivals;
  std::optional<SteadyTime> first_handled;
  bool second_arrived_meanwhile = false;
  // Replaces the fixture's handler, so this test's clicks land in arrivals and not in events.
  tray.set_icon_handler([&](TrayIconEvent, SteadyTime arrived) {
    arrivals.push_back(arrived);
    if (arrivals.size() > 1) return;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The loop is held up here, so the pending count can only rise if calls are counted outside
    // it. The limit turns a call that does not come into a failure instead of a hang.
    while (tray.activates_pending() == 0 && std::chrono::steady_clock::now() < limit)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    second_arrived_meanwhile = tray.activates_pending() > 0;
    first_handled = std::chrono::steady_clock::now();
  });
  ASSERT_TRUE(watcher.call_item_at_once("Activate", g_variant_new("(ii)", 10, 10), 2));
  ASSERT_TRUE(second_arrived_meanwhile) << "the second Activate never reached the program";
  ASSERT_EQ(arrivals.size(), 2u);
  EXPECT_LE(arrivals[0], arrivals[1]);
  // A time taken when the loop dispatched the second call would lie after first_handled, since the
  // first handler had to return before that.
  EXPECT_LT(arrivals[1], *first_handled);
  EXPECT_EQ(tray.activates_pending(), 0u);
}

TEST_F(StatusNotifierTrayTest, AWatcherTakesTheItemWhichAnswersTheHostsCalls) {
  ASSERT_TRUE(tray.create(test_spec()));
  ASSERT_TRUE(tray.status_icon_shown());

  // A panel appears: the item registers and the status icon goes, so the user never sees two.
  auto watcher = std::make_unique<FakeSniWatcher>();
  ASSERT_TRUE(watcher->ready());
  ASSERT_TRUE(testing::pump_until([&] { return tray.registered(); }));
  EXPECT_FALSE(tray.status_icon_shown());
  EXPECT_EQ(watcher->item_path, kTrayItemPath);

  EXPECT_EQ(watcher->item_string("Title"), "Velorin");
  EXPECT_EQ(watcher->item_string("Status"), "Active");
  EXPECT_EQ(watcher->item_string("Menu"), kTrayMenuPath);
  GVariant* is_menu = watcher->item_property("ItemIsMenu");
  ASSERT_TRUE(is_menu);
  EXPECT_FALSE(g_variant_get_boolean(is_menu));
  g_variant_unref(is_menu);

  GVariant* pixmaps = watcher->item_property("IconPixmap");
  ASSERT_TRUE(pixmaps);
  ASSERT_GE(g_variant_n_children(pixmaps), 1u);
  gint32 w = 0, h = 0;
  GVariant* bytes = nullptr;
  // "@ay" hands out the pixel bytes as a variant of their own, which needs its own unref; the data
  // pointer below points into it and is good only until then.
  g_variant_get_child(pixmaps, 0, "(ii@ay)", &w, &h, &bytes);
  gsize n = 0;
  const auto* data = static_cast<const guchar*>(g_variant_get_fixed_array(bytes, &n, 1));
  EXPECT_EQ(w, 64);
  EXPECT_EQ(h, 64);
  ASSERT_EQ(n, 64u * 64u * 4u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), 4),
            std::string("\x80\x33\x66\xcc", 4));
  g_variant_unref(bytes);
  g_variant_unref(pixmaps);

  GVariant* tooltip = watcher->item_property("ToolTip");
  ASSERT_TRUE(tooltip);
  const gchar* title = nullptr;
  // The tooltip is a tuple of icon name, pixmaps, title and text, so child 2 is the title. "&s"
  // borrows the string from the variant, hence the unref after the comparison.
  g_variant_get_child(tooltip, 2, "&s", &title);
  EXPECT_STREQ(title, "Velorin");
  g_variant_unref(tooltip);

  // The host's clicks: two Activates, a middle click, a scroll; each is reported as it comes
  // (the application tells the double click), the middle click and the scroll are not.
  EXPECT_TRUE(watcher->call_item("Activate", g_variant_new("(ii)", 10, 10)));
  EXPECT_TRUE(watcher->call_item("Activate", g_variant_new("(ii)", 10, 10)));
  EXPECT_TRUE(watcher->call_item("SecondaryActivate", g_variant_new("(ii)", 10, 10)));
  EXPECT_TRUE(watcher->call_item("Scroll", g_variant_new("(is)", 1, "vertical")));
  EXPECT_EQ(events, (std::vector<TrayIconEvent>{TrayIconEvent::Activate, TrayIconEvent::Activate}));

  // A host that asks the item for its menu gets the GTK menu at the pointer.
  EXPECT_TRUE(watcher->call_item("ContextMenu", g_variant_new("(ii)", 100, 100)));
  EXPECT_TRUE(testing::pump_until([&] { return gtk_widget_get_visible(GTK_WIDGET(tray.menu())); }));
  gtk_menu_popdown(tray.menu());

  // A host that reads the menu over dbusmenu sees the same items and clicks them by id.
  auto layout = watcher->menu_layout(kTrayMenuPath);
  std::vector<std::string> host_labels;
  for (auto& [label, id] : layout) host_labels.push_back(label);
  EXPECT_EQ(host_labels, kLabels);
  // Asserted before layout[3], the "pause" entry, is used.
  ASSERT_EQ(layout.size(), 6u);
  EXPECT_TRUE(watcher->click_menu_item(kTrayMenuPath, layout[3].second));
  EXPECT_TRUE(testing::pump_until([&] { return !chosen.empty(); }));
  EXPECT_EQ(chosen, std::vector<std::string>{"pause"});
  ASSERT_TRUE(tray.set_item_text("pause", "Resume"));
  // The new text reaches the host over the bus some turns later, so the layout is read afresh on
  // each try; the size is checked before the index is used.
  EXPECT_TRUE(testing::pump_until([&] {
    auto now = watcher->menu_layout(kTrayMenuPath);
    return now.size() == 6 && now[3].first == "Resume";
  }));

  // The panel goes: the status icon comes back; a new one takes the item again.
  watcher.reset();
  EXPECT_TRUE(testing::pump_until([&] { return tray.status_icon_shown(); }));
  EXPECT_FALSE(tray.registered());
  watcher = std::make_unique<FakeSniWatcher>();
  ASSERT_TRUE(watcher->ready());
  EXPECT_TRUE(testing::pump_until([&] { return tray.registered(); }));
  EXPECT_FALSE(tray.status_icon_shown());
  // The count belongs to the new watcher object: the item registered with it once, not repeatedly.
  EXPECT_EQ(watcher->registrations, 1);
}

}  // namespace
}  // namespace velorin
