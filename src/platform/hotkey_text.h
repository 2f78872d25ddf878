#pragma once
// The text form of a hotkey: "Ctrl+Shift+1" read into a combination, and a combination written
// back the way messages name it. Shared by the settings, the X11 layer and the fakes.
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/hotkeys.h"

namespace velorin {

// "Ctrl+Shift+1"-style text: modifiers and one key, separated by "+", in any order and case.
// Fails with "netinkamas klavišas: " and the whole text as given.
Result<KeyCombo> parse_hotkey(std::string_view text);

// "Ctrl+Alt+Shift+Super+" and the key ("1", "A", "Space", "F5"): a combination as messages name it.
std::string format_hotkey(const KeyCombo& combo);

}  // namespace velorin
