#pragma once
// The tray icon. Where the session runs a StatusNotifierWatcher, the program exports its own
// StatusNotifierItem (with the menu over dbusmenu) and registers it, so the host's Activate
// reaches us as a click; without a watcher, or while it is gone, an XEmbed status icon stands
// in. The watcher's name is watched for the program's life, so either can take over from the
// other. The GTK menu is made on the main loop's first turn (or when first needed): the first GTK
// widget loads the theme, which need not delay what comes after the tray. The status icon is made
// the first time it is to show.
// Main thread only.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/tray.h"

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GDBusNodeInfo GDBusNodeInfo;
typedef struct _GtkMenu GtkMenu;
typedef struct _GtkWidget GtkWidget;
typedef struct _GtkStatusIcon GtkStatusIcon;
typedef struct _DbusmenuServer DbusmenuServer;
typedef struct _GCancellable GCancellable;

namespace velorin {

inline constexpr const char* kTrayItemPath = "/StatusNotifierItem";
inline constexpr const char* kTrayMenuPath = "/MenuBar";

// One image of the icon as a host wants it: ARGB32, each pixel in network byte order.
struct TrayPixmap {
  int width = 0;
  int height = 0;
  std::string argb;
};

// Decodes the PNG and gives it at 64, 32 and 22 pixels square.
Result<std::vector<TrayPixmap>> tray_pixmaps(const std::string& png);

// When each host's Activate call reached the program, noted on the bus's own thread as the call
// comes in and taken by the call's handler on the main loop, so a double click is timed by its
// clicks and not by how busy the loop was between them. Thread-safe.
class ActivateArrivals {
 public:
  void note(std::string sender, uint32_t serial, SteadyTime at);
  // The time noted for the call, once; none when it was not noted (or long forgotten).
  std::optional<SteadyTime> take(const std::string& sender, uint32_t serial);
  // How many calls are noted and not taken yet.
  size_t pending() const;

 private:
  struct Arrival {
    std::string sender;
    uint32_t serial = 0;
    SteadyTime at;
  };
  mutable std::mutex mutex_;
  std::deque<Arrival> arrivals_;
};

class StatusNotifierTray final : public Tray {
 public:
  StatusNotifierTray() = default;
  ~StatusNotifierTray() override;
  StatusNotifierTray(const StatusNotifierTray&) = delete;
  StatusNotifierTray& operator=(const StatusNotifierTray&) = delete;

  Status<> create(const TraySpec& spec) override;
  Status<> set_item_text(const std::string& id, const std::string& text) override;
  Status<> set_item_enabled(const std::string& id, bool enabled) override;
  Status<> set_tooltip(const std::string& text) override;
  Status<> set_shown(bool shown) override;
  // A StatusNotifierWatcher on the session bus, or an owner of the X screen's
  // _NET_SYSTEM_TRAY_S<n> selection.
  bool host_present() override;
  void set_menu_handler(std::function<void(const std::string& id)> h) override;
  void set_icon_handler(std::function<void(TrayIconEvent, SteadyTime)> h) override;

  // --- inspection, for tests and diagnostics; the first three make the widgets if need be ---
  GtkMenu* menu();
  // Null until the status icon was first to show.
  GtkStatusIcon* status_icon();
  bool status_icon_shown();
  // Whether the GTK menu and the status icon exist yet.
  bool widgets_made() const { return menu_ != nullptr; }
  // A watcher accepted the item.
  bool registered() const { return registered_; }
  // Not hidden by set_shown(false).
  bool shown() const { return shown_; }
  // Activate calls that reached the program and that its loop has not handled yet.
  size_t activates_pending() const { return arrivals_->pending(); }

 private:
  struct ItemHandle;
  struct Item {
    std::string id;  // empty for a separator
    std::string text;
    bool enabled = true;
    GtkWidget* widget = nullptr;  // once the widgets are made
  };
  friend struct SniCallbacks;
  Item* find_item(const std::string& id);
  // The GTK menu, the status icon and the menu over dbusmenu, from the items as they are now.
  void make_widgets();
  void make_status_icon();
  void choose(const std::string& id);
  void icon_event(TrayIconEvent event, SteadyTime arrived);
  void show_status_icon(bool shown);
  void register_with_watcher();
  void popup_at(int x, int y);

  bool created_ = false;
  unsigned make_source_ = 0;  // the first-turn source that makes the widgets, 0 when none
  std::string icon_png_;
  GtkMenu* menu_ = nullptr;
  GtkStatusIcon* status_icon_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  GDBusNodeInfo* info_ = nullptr;
  GCancellable* cancel_ = nullptr;
  DbusmenuServer* menu_server_ = nullptr;
  unsigned object_id_ = 0;
  unsigned filter_id_ = 0;
  // Shared with the bus thread's filter, which may outlive the tray by a moment.
  std::shared_ptr<ActivateArrivals> arrivals_ = std::make_shared<ActivateArrivals>();
  unsigned watch_id_ = 0;
  bool registered_ = false;
  bool shown_ = true;
  std::string tooltip_;
  std::vector<TrayPixmap> pixmaps_;
  std::vector<Item> items_;
  std::function<void(const std::string&)> menu_handler_;
  std::function<void(TrayIconEvent, SteadyTime)> icon_handler_;
};

}  // namespace velorin
