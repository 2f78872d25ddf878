#pragma once
// The notification-area icon: the program's permanent presence.
#include <string>

#include "base/result.h"
#include "platform/tray.h"

namespace velorin {

class App;

inline constexpr const char* kTrayRunning = "Velorin \u2013 running";
inline constexpr const char* kTrayPaused = "Velorin \u2013 paused";

// Builds the menu and the icon and remembers the "update" item; any failure ends start-up.
Status<> build_tray(App& app);
void on_tray_icon_event(App& app, TrayIconEvent event);
void on_tray_menu_event(App& app, const std::string& id);

}  // namespace velorin
