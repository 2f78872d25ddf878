#pragma once
// Keyboard injection through XTest and the modifier keys' state through XQueryKeymap, on a
// connection of its own, usable from any thread. Keys are looked up in the keyboard map as it is
// when they are sent, for the layout group in use then: the map is read again after every change
// the server announces (a layout switch, setxkbmap).
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/keyboard.h"

namespace velorin::x11 {

class X11Keyboard final : public Keyboard {
 public:
  // Fails only without an X display or its XTest and XKB extensions; any layout will do.
  static Result<std::unique_ptr<X11Keyboard>> open(const std::string& display = {});
  // Gives back a key code it borrowed.
  ~X11Keyboard() override;

  // Ctrl down, the key down, the key up, Ctrl up, in one go; returns once the server has
  // processed them, with the server's time then. The key is one that types the letter in the group
  // in use; where none does, a key code without symbols is bound to the letter for the chord and
  // given back a moment later, once the focused application has had time to read the key with its
  // new meaning.
  Result<KeyTime> send_chord(Chord chord) override;
  // Also tells whether the key of a hotkey that X11Hotkeys grabs is down.
  ModifierState modifiers() override;

  // The key code bound to a letter for a chord just now, 0 when none is: it types the letter
  // only for a moment, so a hotkey is not to be grabbed on it.
  static unsigned borrowed_key_code();
  // The key codes a set of hotkeys (`owner`) grabs now, empty when none; any thread.
  static void set_hotkey_key_codes(const void* owner, std::vector<unsigned> codes);

  struct Impl;

 private:
  explicit X11Keyboard(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace velorin::x11
