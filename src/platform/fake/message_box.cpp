/*
 * Records each box and picks its answer: a queued one first, then, if boxes are held open,
 * whatever answer_open() gives, and otherwise the dismissal. Held callers block on one condition
 * variable, which both answering and closing notify. Once closed, it stays closed, and later boxes
 * are dismissed unrecorded.
 */
#include "platform/fake/message_box.h"

namespace velorin::fake {

MessageAnswer FakeMessageBoxes::show(const std::string& title, const std::string& text,
                                     MessageButtons buttons, MessageIcon icon) {
  const MessageAnswer dismissed =
      buttons == MessageButtons::Ok ? MessageAnswer::Ok : MessageAnswer::No;
  std::unique_lock lock(mutex_);
  if (closed_) return dismissed;
  shown_.push_back({title, text, buttons, icon});
  if (!answers_.empty()) {
    const MessageAnswer a = answers_.front();
    answers_.pop_front();
    return a;
  }
  if (!hold_) return dismissed;
  ++open_;
  changed_.notify_all();
  // Remembering the round makes the caller wait for an answer given after its box opened; an
  // earlier one, or a stray wakeup, does not end the wait.
  const uint64_t round = answered_rounds_;
  changed_.wait(lock, [&] { return closed_ || answered_rounds_ != round; });
  --open_;
  changed_.notify_all();
  // Closing wins over an answer that arrived before the caller woke.
  if (closed_ || !round_answer_) return dismissed;
  return *round_answer_;
}

void FakeMessageBoxes::close_all() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  changed_.notify_all();
}

void FakeMessageBoxes::hold_open(bool hold) {
  std::lock_guard lock(mutex_);
  hold_ = hold;
}

size_t FakeMessageBoxes::open_count() const {
  std::lock_guard lock(mutex_);
  return open_;
}

bool FakeMessageBoxes::answer_open(MessageAnswer answer) {
  {
    std::lock_guard lock(mutex_);
    if (open_ == 0) return false;
    round_answer_ = answer;
    ++answered_rounds_;
  }
  changed_.notify_all();
  return true;
}

void FakeMessageBoxes::queue_answer(MessageAnswer answer) {
  std::lock_guard lock(mutex_);
  answers_.push_back(answer);
}

std::vector<ShownMessage> FakeMessageBoxes::shown() const {
  std::lock_guard lock(mutex_);
  return shown_;
}

void FakeMessageBoxes::notify(const std::string& title, const std::string& text) {
  std::lock_guard lock(mutex_);
  if (!closed_) notified_.push_back({title, text, MessageButtons::Ok, MessageIcon::Info});
}

std::vector<ShownMessage> FakeMessageBoxes::notified() const {
  std::lock_guard lock(mutex_);
  return notified_;
}

}  // namespace velorin::fake
