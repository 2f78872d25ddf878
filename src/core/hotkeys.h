#pragma once
// The global hotkeys of the settings: (re)registering the whole set, and the wrapper that lets
// only presses through.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/mode.h"
#include "platform/hotkey_text.h"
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

// What a registration does with a combination another program holds: report it at once, or ask
// again for a few seconds (on the Clock, on the caller's thread), as start-up does, since an
// older build may still be ending after an update started this one.
enum class HeldCombination { Report, AskAgainBriefly };

// Removes every hotkey of the program, then (unless paused) registers the menu hotkey, the
// screen-area hotkey when set, and each enabled mode's hotkey, in mode order. Any thread: each
// registration is carried out on the main thread, and none once the program is ending. Returns
// the failures in registration order. A call overtaken by a newer one, or by pausing, grabs
// nothing more and returns the failures found until then. Without handlers, the ones start-up
// stored in the App.
std::vector<HotkeyFailure> register_hotkeys(App& app,
                                            HeldCombination held = HeldCombination::Report);
std::vector<HotkeyFailure> register_hotkeys(App& app, const HotkeyHandlers& handlers,
                                            HeldCombination held = HeldCombination::Report);

// Whether a failure is a combination another program holds.
bool held_elsewhere(const HotkeyFailure& failure);

// Calls `handler` for a press; releases are ignored.
void on_hotkey_pressed(App& app, HotkeyState state, const std::function<void(App&)>& handler);

// The failures as one line's list: [("text", "message"), ...], quotes and backslashes escaped.
std::string format_hotkey_failures(const std::vector<HotkeyFailure>& failures);

}  // namespace velorin
