#pragma once
// System-wide hotkeys. Main thread only; handlers are called on the main thread.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace velorin {

enum class KeyKind : uint8_t { Digit, Letter, Space, Function };

// One key of a hotkey: a main-row digit (index 0-9), a letter (index 0-25 for A-Z), Space, or
// a function key (index 1-24).
struct Key {
  KeyKind kind = KeyKind::Space;
  uint8_t index = 0;
  bool operator==(const Key&) const = default;
};

struct KeyCombo {
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
  bool super = false;
  Key key;
  bool operator==(const KeyCombo&) const = default;
};

enum class HotkeyState { Pressed, Released };

// How a registration refused because another program holds the combination begins; the rest of
// the text names the combination.
inline constexpr std::string_view kHotkeyHeldElsewhere =
    "another program already holds the hotkey ";

inline bool is_held_elsewhere(std::string_view error) {
  return error.starts_with(kHotkeyHeldElsewhere);
}

class GlobalHotkeys {
 public:
  virtual ~GlobalHotkeys() = default;
  // Fails with the service's own text, e.g. when another program holds the combination or this
  // program registered it already.
  virtual Status<> register_hotkey(const KeyCombo& combo,
                                   std::function<void(HotkeyState)> handler) = 0;
  virtual void unregister_all() = 0;
  // Removes every hotkey as unregister_all() does and fails when the system may still hold one
  // of them for this program: an update hands the combinations to its new build.
  virtual Status<> release_all() = 0;
};

}  // namespace velorin
