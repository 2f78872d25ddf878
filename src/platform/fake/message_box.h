#pragma once
// Message boxes that record what they showed and answer as queued, or stay open until told.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/message_box.h"

namespace velorin::fake {

struct ShownMessage {
  std::string title;
  std::string text;
  MessageButtons buttons;
  MessageIcon icon;
};

class FakeMessageBoxes final : public MessageBoxes {
 public:
  MessageAnswer show(const std::string& title, const std::string& text, MessageButtons buttons,
                     MessageIcon icon) override;
  void notify(const std::string& title, const std::string& text) override;
  void close_all() override;
  // Answers given in order; Ok / No once they run out.
  void queue_answer(MessageAnswer answer);
  std::vector<ShownMessage> shown() const;
  // The notifications so far, in order (title and text; no buttons, an Info icon).
  std::vector<ShownMessage> notified() const;
  // While held, a box without a queued answer stays open (its caller waits) until
  // answer_open() or close_all().
  void hold_open(bool hold);
  size_t open_count() const;
  // Answers every box held open; false when none was.
  bool answer_open(MessageAnswer answer);

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<MessageAnswer> answers_;
  std::vector<ShownMessage> shown_;
  std::vector<ShownMessage> notified_;
  bool hold_ = false;
  bool closed_ = false;
  size_t open_ = 0;
  uint64_t answered_rounds_ = 0;
  std::optional<MessageAnswer> round_answer_;
};

}  // namespace velorin::fake
