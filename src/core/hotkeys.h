#pragma once
// The global hotkeys of the settings: the text grammar, (re)registering the whole set, and the
// wrapper that lets only presses through.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/mode.h"
#include "platform/hotkeys.h"

namespace velorin {

class App;

// One hotkey that could not be registered: its text exactly as the settings hold it, and why.
struct HotkeyFailure {
  std::string hotkey;
  std::string message;
  bool operator==(const HotkeyFailure&) const = default;
};

// What each hotkey does; the handlers run on the main thread and must return quickly. An empty
// handler makes its hotkey do nothing.
struct HotkeyHandlers {
  std::function<void(App&)> menu;        // menu_hotkey
  std::function<void(App&)> snip;        // snip_hotkey
  std::function<void(App&, Mode)> mode;  // each mode's hotkey
};

// "Ctrl+Shift+1"-style text: modifiers and one key, separated by "+", in any order and case.
// Fails with "netinkamas klavišas: " and the whole text as given.
Result<KeyCombo> parse_hotkey(std::string_view text);

// Removes every hotkey of the program, then (unless paused) registers the menu hotkey, the
// screen-area hotkey when set, and each enabled mode's hotkey, in mode order. Any thread: each
// registration is carried out on the main thread. Returns the failures in registration order.
// Without handlers, the program's own: the mode menu, the screen-area start, the mode runs.
std::vector<HotkeyFailure> register_hotkeys(App& app);
std::vector<HotkeyFailure> register_hotkeys(App& app, const HotkeyHandlers& handlers);

// Calls `handler` for a press; releases are ignored.
void on_hotkey_pressed(App& app, HotkeyState state, const std::function<void(App&)>& handler);

// "Ctrl+Alt+Shift+Super+" and the key ("1", "A", "Space", "F5"): a combination as messages name it.
std::string format_hotkey(const KeyCombo& combo);

// The failures as one line's list: [("text", "message"), ...], quotes and backslashes escaped.
std::string format_hotkey_failures(const std::vector<HotkeyFailure>& failures);

}  // namespace velorin
