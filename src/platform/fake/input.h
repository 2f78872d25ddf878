#pragma once
// Fake clipboard and keyboard. The keyboard can be given a source application: a function that
// runs when a chord is sent, which is how tests script a program that copies its selection.
#include <functional>
#include <mutex>
#include <vector>

#include "platform/clipboard.h"
#include "platform/keyboard.h"

namespace velorin::fake {

class FakeClipboard final : public Clipboard {
 public:
  uint32_t sequence_number() override;
  std::optional<std::string> read_text() override;
  std::optional<std::string> read_png() override;
  std::optional<std::string> read_dib() override;
  Status<> clear() override;
  Status<> write(const ClipboardData& data) override;

  ClipboardData content() const;
  // Another program changes the clipboard.
  void set_content(const ClipboardData& data);
  void fail_writes(bool fail);
  size_t writes() const;

 private:
  mutable std::mutex mutex_;
  ClipboardData data_;
  uint32_t sequence_ = 1;
  bool fail_writes_ = false;
  size_t writes_ = 0;
};

class FakeKeyboard final : public Keyboard {
 public:
  Status<> send_chord(Chord chord) override;
  ModifierState modifiers() override;

  void set_modifiers(ModifierState state);
  // Called on the sending thread for every chord sent, after it was recorded.
  void on_chord(std::function<void(Chord)> reaction);
  std::vector<Chord> chords() const;

 private:
  mutable std::mutex mutex_;
  ModifierState modifiers_;
  std::vector<Chord> chords_;
  std::function<void(Chord)> reaction_;
};

}  // namespace velorin::fake
