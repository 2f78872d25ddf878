#pragma once
// Keyboard injection and the state of the modifier keys. Any thread.
#include "base/result.h"

namespace velorin {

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
  virtual Status<> send_chord(Chord chord) = 0;
  virtual ModifierState modifiers() = 0;
};

}  // namespace velorin
