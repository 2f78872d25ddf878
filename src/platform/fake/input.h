#pragma once
// Fake clipboard and keyboard, and a scripted source application that answers the keyboard's
// chords by copying its selection, on virtual time.
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/clipboard.h"
#include "platform/clock.h"
#include "platform/keyboard.h"

namespace velorin::fake {

class FakeClipboard final : public Clipboard {
 public:
  // Without a clock, text withheld from a reader stays withheld until the content changes.
  explicit FakeClipboard(const Clock* clock = nullptr) : clock_(clock) {}

  uint32_t sequence_number() override;
  std::optional<std::string> read_text() override;
  std::optional<std::string> read_foreign_text() override;
  std::optional<std::string> read_png() override;
  std::optional<std::string> read_dib() override;
  Status<> clear() override;
  Status<> write(const ClipboardData& data) override;
  uint32_t text_reads(uintptr_t reader) override;
  void withhold_text(uintptr_t reader, std::chrono::milliseconds limit) override;

  // Another program, the one that made the window `reader`, asks for the text (a paste).
  std::optional<std::string> read_text_as(uintptr_t reader);

  ClipboardData content() const;
  // Another program changes the clipboard; clear and write make the content the program's own.
  void set_content(const ClipboardData& data);

  // Every change (clear, write, set_content) moves the counter by one, from 1 unless set.
  void set_sequence(uint32_t number);
  // While frozen, changes leave the counter alone (a platform that has none reports 0).
  void freeze_sequence(bool frozen);

  // Another program keeps the clipboard open: clear and write fail, always or the next n times.
  void fail_writes(bool fail);
  void fail_next_writes(size_t n);
  // The owner never answers: every read gives nothing.
  void fail_reads(bool fail);
  // Writes wait until released, so a test can look at the state while a write is under way.
  void hold_writes();
  void release_writes();

  size_t writes() const;  // write calls, failed ones included
  size_t clears() const;  // clear calls, failed ones included
  size_t reads() const;   // read calls of any form

 private:
  bool refuse_change();  // with mutex_ held
  void changed();        // with mutex_ held: a new content
  std::optional<std::string> read(std::optional<std::string> ClipboardData::*form,
                                  bool foreign_only = false);

  const Clock* const clock_;
  mutable std::mutex mutex_;
  std::condition_variable released_;
  ClipboardData data_;
  bool own_ = false;  // the content was written or cleared through this clipboard
  // Other programs that took the text written last, in turn.
  std::vector<uintptr_t> text_readers_;
  struct Withheld {
    uintptr_t reader;
    std::optional<SteadyTime> until;  // none without a clock
  };
  std::optional<Withheld> withheld_;
  uint32_t sequence_ = 1;
  bool frozen_ = false;
  bool fail_writes_ = false;
  size_t fail_next_ = 0;
  bool fail_reads_ = false;
  bool held_ = false;
  size_t writes_ = 0;
  size_t clears_ = 0;
  size_t reads_ = 0;
};

class FakeKeyboard final : public Keyboard {
 public:
  Status<> send_chord(Chord chord) override;
  ModifierState modifiers() override;

  void set_modifiers(ModifierState state);
  // The keys change to `state` once `after` has passed on the clock.
  void change_modifiers_after(Clock& clock, Duration after, ModifierState state);
  // Called on the sending thread for every chord sent, after it was recorded.
  void on_chord(std::function<void(Chord)> reaction);
  std::vector<Chord> chords() const;
  // The clock's time of each chord, when a clock was given to record_times.
  std::vector<SteadyTime> chord_times() const;
  void record_times(const Clock& clock);

 private:
  mutable std::mutex mutex_;
  ModifierState modifiers_;
  std::vector<Chord> chords_;
  std::vector<SteadyTime> chord_times_;
  const Clock* clock_ = nullptr;
  std::function<void(Chord)> reaction_;
};

// The application whose window has the focus. On the copy chord it puts its selection on the
// clipboard `delay` later; like real X applications it ignores a chord sent while Shift, Alt or
// Super is held. On the paste chord it asks for the clipboard's text `delay` later, as the
// program that made `window`.
class FakeSourceApp {
 public:
  enum class Answers { EveryChord, SecondChordOnly, Never };
  struct Script {
    // What a copy puts on the clipboard; with no form set nothing is selected and a copy
    // leaves the clipboard alone.
    ClipboardData selection = {};
    Answers answers = Answers::EveryChord;
    Duration delay = std::chrono::milliseconds(30);
    uintptr_t window = 0;
  };
  static ClipboardData text(std::string text);

  FakeSourceApp(FakeKeyboard& keyboard, FakeClipboard& clipboard, Clock& clock, Script script);
  ~FakeSourceApp();  // stops answering
  FakeSourceApp(const FakeSourceApp&) = delete;
  FakeSourceApp& operator=(const FakeSourceApp&) = delete;

  size_t copies() const;
  // The texts pasted into the application, in order (nothing for a paste of no text).
  std::vector<std::optional<std::string>> pasted() const;

 private:
  struct Record {
    std::mutex mutex;
    size_t copy_chords = 0;
    size_t copies = 0;
    std::vector<std::optional<std::string>> pasted;
  };
  void react(Chord chord);

  FakeKeyboard& keyboard_;
  FakeClipboard& clipboard_;
  Clock& clock_;
  Script script_;
  std::shared_ptr<Record> record_ = std::make_shared<Record>();
};

}  // namespace velorin::fake
