#include "platform/fake/input.h"

namespace velorin::fake {

uint32_t FakeClipboard::sequence_number() {
  std::lock_guard lock(mutex_);
  return sequence_;
}

std::optional<std::string> FakeClipboard::read_text() {
  std::lock_guard lock(mutex_);
  return data_.text;
}

std::optional<std::string> FakeClipboard::read_png() {
  std::lock_guard lock(mutex_);
  return data_.png;
}

std::optional<std::string> FakeClipboard::read_dib() {
  std::lock_guard lock(mutex_);
  return data_.dib;
}

Status<> FakeClipboard::clear() {
  std::lock_guard lock(mutex_);
  data_ = {};
  ++sequence_;
  return ok();
}

Status<> FakeClipboard::write(const ClipboardData& data) {
  std::lock_guard lock(mutex_);
  ++writes_;
  if (fail_writes_) return fail("the clipboard could not be opened");
  data_ = data;
  ++sequence_;
  return ok();
}

ClipboardData FakeClipboard::content() const {
  std::lock_guard lock(mutex_);
  return data_;
}

void FakeClipboard::set_content(const ClipboardData& data) {
  std::lock_guard lock(mutex_);
  data_ = data;
  ++sequence_;
}

void FakeClipboard::fail_writes(bool f) {
  std::lock_guard lock(mutex_);
  fail_writes_ = f;
}

size_t FakeClipboard::writes() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

Status<> FakeKeyboard::send_chord(Chord chord) {
  std::function<void(Chord)> reaction;
  {
    std::lock_guard lock(mutex_);
    chords_.push_back(chord);
    reaction = reaction_;
  }
  if (reaction) reaction(chord);
  return ok();
}

ModifierState FakeKeyboard::modifiers() {
  std::lock_guard lock(mutex_);
  return modifiers_;
}

void FakeKeyboard::set_modifiers(ModifierState state) {
  std::lock_guard lock(mutex_);
  modifiers_ = state;
}

void FakeKeyboard::on_chord(std::function<void(Chord)> reaction) {
  std::lock_guard lock(mutex_);
  reaction_ = std::move(reaction);
}

std::vector<Chord> FakeKeyboard::chords() const {
  std::lock_guard lock(mutex_);
  return chords_;
}

}  // namespace velorin::fake
