#pragma once
// Keyboard injection and the state of the modifier keys. Any thread.
#include <cstdint>

#include "base/result.h"

namespace velorin {

// A moment on the clock the desktop stamps its input with (X11's server time: milliseconds,
// wrapping after about 49 days). A program that reads the clipboard in answer to a key names
// that key's time, so a read can be told to answer the program's own chord or a later key.
using KeyTime = uint32_t;

// Whether `a` comes no later than `b`, across the clock's wrap.
inline bool at_or_before(KeyTime a, KeyTime b) {
  return static_cast<int32_t>(b - a) >= 0;
}

enum class Chord { CtrlC, CtrlV };

struct ModifierState {
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
  bool super_left = false;
  bool super_right = false;
  // The key of one of the program's hotkeys: while it is down after its press, the hotkey holds
  // the whole keyboard on some systems (X11), and keys sent then reach the program itself.
  bool hotkey_key = false;
  bool any() const { return ctrl || shift || alt || super_left || super_right || hotkey_key; }
};

class Keyboard {
 public:
  virtual ~Keyboard() = default;
  // Once the chord's keys went out: the desktop's time right after them, which none of them is
  // later than.
  virtual Result<KeyTime> send_chord(Chord chord) = 0;
  virtual ModifierState modifiers() = 0;
};

}  // namespace velorin
