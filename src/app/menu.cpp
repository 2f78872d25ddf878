#include "app/menu.h"

#include "core/app.h"

namespace velorin {

// The mode menu and the screen-area picker arrive with their own views; until then these entry
// points respect the pause switch and do nothing else.
void open_menu_from_tray(App&) {}
void on_menu_hotkey(App&) {}
void begin_snip(App&) {}

}  // namespace velorin
