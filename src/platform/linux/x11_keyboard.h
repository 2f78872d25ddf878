#pragma once
// Keyboard injection through XTest and the modifier keys' state through XQueryKeymap, on a
// connection of its own, usable from any thread.
#include <memory>
#include <string>

#include "base/result.h"
#include "platform/keyboard.h"

namespace velorin::x11 {

class X11Keyboard final : public Keyboard {
 public:
  static Result<std::unique_ptr<X11Keyboard>> open(const std::string& display = {});
  ~X11Keyboard() override;

  // Ctrl down, the key down, the key up, Ctrl up, in one go; returns once the server has
  // processed them.
  Status<> send_chord(Chord chord) override;
  ModifierState modifiers() override;

  struct Impl;

 private:
  explicit X11Keyboard(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace velorin::x11
