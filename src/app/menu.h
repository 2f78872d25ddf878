#pragma once
// The mode menu and the screen-area start, reached from the tray and the hotkeys.
namespace velorin {

class App;

// Opens the mode menu for the window the user came from (tray left click and "Open the menu").
void open_menu_from_tray(App& app);
// The menu hotkey's handler.
void on_menu_hotkey(App& app);
// The screen-area hotkey's handler and the tray's "Screen area…".
void begin_snip(App& app);

}  // namespace velorin
