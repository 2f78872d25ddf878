#pragma once
// The notification-area icon and its menu. Main thread only.
#include <functional>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/clock.h"

namespace velorin {

struct TrayMenuItem {
  std::string id;  // empty for a separator
  std::string text;
  bool enabled = true;
};

// LeftClick is the left button's release and LeftDoubleClick the system's double click, as an
// icon in the panel reports them. A StatusNotifier host reports neither: it calls Activate on a
// click, and the application tells single from double by the time between two of them.
enum class TrayIconEvent { LeftClick, LeftDoubleClick, Activate };

struct TraySpec {
  std::string icon_png;  // PNG bytes
  std::string tooltip;
  std::vector<TrayMenuItem> items;
};

class Tray {
 public:
  virtual ~Tray() = default;
  virtual Status<> create(const TraySpec& spec) = 0;
  virtual Status<> set_item_text(const std::string& id, const std::string& text) = 0;
  virtual Status<> set_item_enabled(const std::string& id, bool enabled) = 0;
  virtual Status<> set_tooltip(const std::string& text) = 0;
  // Hides the icon while an update hands over to its new build's, or shows it again when that
  // build could not be started. The menu and its handlers stay as they are.
  virtual Status<> set_shown(bool shown) = 0;
  // Whether the session has a panel that shows such icons: a StatusNotifier host or a
  // notification area of the X screen, whether or not it has taken this icon yet. Without one
  // the icon is nowhere to be seen.
  virtual bool host_present() = 0;
  virtual void set_menu_handler(std::function<void(const std::string& id)> h) = 0;
  // `arrived` is when the event reached the program, which can be well before the main loop
  // gets to it: two Activates are told apart by the time between their arrivals.
  virtual void set_icon_handler(std::function<void(TrayIconEvent, SteadyTime arrived)> h) = 0;
};

}  // namespace velorin
