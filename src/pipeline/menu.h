#pragma once
// The mode menu: the roads that open it (the menu hotkey, the tray, a finished screen area, the
// clipboard question) and the picks.
#include <optional>
#include <string>

#include "base/json.h"
#include "core/mode.h"
#include "platform/windows.h"

namespace velorin {

class App;

// What the menu page gets with "menu:open".
struct MenuOpen {
  std::optional<std::string> clip_preview;
  bool ask_clipboard = true;
  std::optional<Mode> pending_mode;
  bool image = false;
  bool link = false;
  std::optional<Mode> suggest;
};
// Compact JSON, every key present, in the page's order.
ordered_json menu_open_json(const MenuOpen& open);
// The clipboard text as the menu previews it: trimmed, its first 160 characters.
std::string clip_preview(std::string_view text);

// Opens the mode menu for the window the user came from (tray left click and "Open the menu").
void open_menu_from_tray(App& app);
// When the menu is still there and shown, it gets the front and the keyboard focus back.
// Main thread; failures are ignored.
void refocus_menu(App& app);
// The menu hotkey's handler.
void on_menu_hotkey(App& app);
// Prepares the menu for the current input and opens it on the main thread. Any thread.
void show_mode_menu(App& app, std::optional<std::string> clipboard_text,
                    std::optional<Mode> pending_mode);
// The body of the command `menu_pick`.
void run_picked_mode(App& app, Mode mode, bool use_clipboard, bool stop_asking);

// The window in front when it belongs to another program; 0 otherwise.
NativeWindow foreign_front(App& app);

}  // namespace velorin
