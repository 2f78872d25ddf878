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
  bool any() const { return ctrl || shift || alt || super_left || super_right; }
};

class Keyboard {
 public:
  virtual ~Keyboard() = default;
  virtual Status<> send_chord(Chord chord) = 0;
  virtual ModifierState modifiers() = 0;
};

}  // namespace velorin
