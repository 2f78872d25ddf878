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
  void withhold_text(uintptr_t reader, KeyTime chord, std::chrono::milliseconds limit) override;

  // Another program, the one that made the window `reader`, asks for the text (a paste) in
  // answer to a key of `key_time` (0: it names no time).
  std::optional<std::string> read_text_as(uintptr_t reader, KeyTime key_time);
  // Waits on real time for a change, looking at `clock` (which it never moves) every
  // millisecond: on virtual time the limit passes only as other threads advance the clock.
  uint32_t wait_for_change(uint32_t since, Clock& clock, Duration limit,
                           std::stop_token stop) override;
  uintptr_t owner() override;
  // The owner and the stamp of the last change.
  ClipboardClaim claim() override;
  // time_now(): the desktop's clock moves on with every look at it.
  uint64_t stamp_now() override;
  uintptr_t selection_owner() override;
  std::optional<std::string> read_selection_text() override;
  // The program's own content stays, served by the clipboard manager (set_manager) or by the
  // keeper when `keeper` names one, and otherwise goes, as on X11; another program's stays.
  void hand_over(const std::filesystem::path& keeper) override;

  ClipboardData content() const;
  // The highlighted selection (PRIMARY) is owned by `owner` (0: nobody) and holds `text`.
  void set_selection(uintptr_t owner, std::optional<std::string> text);
  size_t selection_reads() const;
  // Another program changes the clipboard; clear and write make the content the program's own.
  // `owner`: the window of the program that changed it (0: it cannot be told).
  void set_content(const ClipboardData& data, uintptr_t owner = 0);
  // Every change by another program is stamped with a time of its own, later than the one
  // before; the program's own clears and writes are stamped with the time of the last change, as
  // the X11 clipboard stamps them. A claim stamped earlier than the last change is ignored, as an
  // X server ignores it: false then.
  uint64_t time_now();
  bool set_content_stamped(const ClipboardData& data, uint64_t stamp, uintptr_t owner = 0);
  // The program that made `owner` changes the content of the clipboard it owns in place, as Tk
  // does: no change is told. False when it no longer owns the clipboard.
  bool change_owned_content(const ClipboardData& data, uintptr_t owner);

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

  // A clipboard manager that takes the program's content over as the program ends.
  void set_manager(bool present);
  // The keeper named at each hand_over, in turn.
  std::vector<std::filesystem::path> hand_overs() const;

  size_t writes() const;  // write calls, failed ones included
  size_t clears() const;  // clear calls, failed ones included
  size_t reads() const;   // read calls of any form
  size_t claims() const;  // claim calls: looks at who made a change

 private:
  bool refuse_change();            // with mutex_ held
  void changed(bool own = false);  // with mutex_ held: a new content, the program's own or not
  // Whose content a read takes: any, or only another program's (the program's own reads as none).
  enum class Content { Any, ForeignOnly };
  std::optional<std::string> read(std::optional<std::string> ClipboardData::*form,
                                  Content content = Content::Any);

  const Clock* const clock_;
  mutable std::mutex mutex_;
  std::condition_variable released_;
  std::condition_variable_any changed_;
  ClipboardData data_;
  bool own_ = false;  // the content was written or cleared through this clipboard
  // Other programs that took the text written last, in turn.
  std::vector<uintptr_t> text_readers_;
  struct Withheld {
    uintptr_t reader;
    KeyTime chord;
    std::optional<SteadyTime> until;  // none without a clock
  };
  std::optional<Withheld> withheld_;
  uintptr_t owner_ = 0;
  uint32_t sequence_ = 1;
  uint64_t time_ = 0;
  uint64_t last_change_ = 0;
  bool frozen_ = false;
  bool fail_writes_ = false;
  size_t fail_next_ = 0;
  bool fail_reads_ = false;
  bool held_ = false;
  size_t writes_ = 0;
  size_t clears_ = 0;
  size_t reads_ = 0;
  size_t claims_ = 0;
  uintptr_t selection_owner_ = 0;
  std::optional<std::string> selection_text_;
  size_t selection_reads_ = 0;
  bool manager_ = false;
  std::vector<std::filesystem::path> hand_overs_;
};

class FakeKeyboard final : public Keyboard {
 public:
  // Each chord's keys get a time of their own, later than every time handed out before.
  Result<KeyTime> send_chord(Chord chord) override;
  ModifierState modifiers() override;
  // A time later than every chord so far: the user's own next key.
  KeyTime time_now();

  void set_modifiers(ModifierState state);
  // The keys change to `state` once `after` has passed on the clock.
  void change_modifiers_after(Clock& clock, Duration after, ModifierState state);
  // Called on the sending thread for every chord sent, with its time, after it was recorded.
  void on_chord(std::function<void(Chord, KeyTime)> reaction);
  std::vector<Chord> chords() const;
  // The time each chord's keys got, in order.
  std::vector<KeyTime> key_times() const;
  // The clock's time of each chord, when a clock was given to record_times.
  std::vector<SteadyTime> chord_times() const;
  void record_times(const Clock& clock);

 private:
  mutable std::mutex mutex_;
  ModifierState modifiers_;
  std::vector<Chord> chords_;
  std::vector<KeyTime> key_times_;
  std::vector<SteadyTime> chord_times_;
  const Clock* clock_ = nullptr;
  std::function<void(Chord, KeyTime)> reaction_;
  KeyTime key_time_ = 1000;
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
    // Each copy is stamped with the time the selection was made (when the script began), not
    // with the time of the chord.
    bool stamps_with_selection_time = false;
    // The window the copies come from.
    uintptr_t window = 0;
    // Each copy is stamped with the time of the chord it answers, however late it lands (a
    // program busy at the chord answers the key event when it wakes).
    bool stamps_with_chord_time = false;
    // Once it owns the clipboard, a copy changes the content in place (Tk): no change is told.
    bool changes_in_place = false;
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
  void react(Chord chord, KeyTime time);

  FakeKeyboard& keyboard_;
  FakeClipboard& clipboard_;
  Clock& clock_;
  Script script_;
  uint64_t selected_at_ = 0;
  std::shared_ptr<Record> record_ = std::make_shared<Record>();
};

}  // namespace velorin::fake
