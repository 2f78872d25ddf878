#pragma once
// The notification-area icon: the program's permanent presence.
#include <chrono>
#include <optional>
#include <string>

#include "base/result.h"
#include "platform/clock.h"
#include "platform/tray.h"

namespace velorin {

class App;

// Whether a left click opens the menu: not while it comes within the double-click time
// (clamped to 200..700 ms) of the last double click.
bool tray_click_opens_menu(std::optional<SteadyTime> last_double_click, SteadyTime now,
                           std::chrono::milliseconds double_click_time);

// Tells a host's Activate calls apart: each one is a left release; one that follows another
// within the double-click time is the double click instead, after which counting starts anew.
// Main thread only.
class TrayActivations {
 public:
  TrayIconEvent activate(SteadyTime now, std::chrono::milliseconds double_click_time);

 private:
  std::optional<SteadyTime> first_;
};

// Builds the menu and the icon and marks the tray built; any failure ends start-up.
Status<> build_tray(App& app);

// How long a panel is given to come up beside the program (a session starts both at once).
inline constexpr std::chrono::seconds kTrayHostWait{10};
inline constexpr const char* kNoTrayTitle = "Velorin runs without an icon";
inline constexpr const char* kNoTrayMessage =
    "This desktop has no panel for tray icons. The hotkeys work as usual. To open Settings, start "
    "Velorin again or choose Settings in its entry in the applications menu; to quit, choose Quit "
    "there.";
// Once the wait is over, tells the user once (a notification) how to reach the program when no
// panel that shows tray icons has appeared; nothing when the program ends first. On a thread of
// its own for the program's life.
void tell_when_no_tray_host(App& app);
void on_tray_icon_event(App& app, TrayIconEvent event);
// An Activate from a StatusNotifier host that reached the program at `arrived`, counted as a
// click and passed on as one.
void on_tray_activate(App& app, TrayActivations& activations, SteadyTime arrived);
void on_tray_menu_event(App& app, const std::string& id);

}  // namespace velorin
