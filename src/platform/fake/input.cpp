/*
 * Simulates a clipboard shared with other programs, a keyboard that records chords, and an
 * application that reacts to them. send_chord() stamps a chord and calls the application's
 * reaction, which schedules a copy or a paste on the clock; when that timer fires, it acts on the
 * clipboard as another program would. The clipboard keeps a change counter, a time that only grows
 * and the stamp of the last foreign change, and uses them to wake waiters and turn down stale
 * claims. Each object guards its state with its own mutex.
 */
#include "platform/fake/input.h"

#include <algorithm>

namespace velorin::fake {

uint32_t FakeClipboard::sequence_number() {
  std::lock_guard lock(mutex_);
  return sequence_;
}

std::optional<std::string> FakeClipboard::read(std::optional<std::string> ClipboardData::*form,
                                               Content content) {
  std::lock_guard lock(mutex_);
  // Counted before the checks, so reads that give nothing are counted too.
  ++reads_;
  if (fail_reads_ || (content == Content::ForeignOnly && own_)) return {};
  return data_.*form;
}

std::optional<std::string> FakeClipboard::read_text() {
  return read(&ClipboardData::text);
}
std::optional<std::string> FakeClipboard::read_foreign_text() {
  return read(&ClipboardData::text, Content::ForeignOnly);
}
std::optional<std::string> FakeClipboard::read_png() {
  return read(&ClipboardData::png);
}
std::optional<std::string> FakeClipboard::read_dib() {
  return read(&ClipboardData::dib);
}

// A standing failure is tested first and uses up none of the counted ones. After
// fail_next_writes(2), two calls to clear or write are refused and the third goes through.
bool FakeClipboard::refuse_change() {
  if (fail_writes_) return true;
  if (fail_next_ > 0) {
    --fail_next_;
    return true;
  }
  return false;
}

// An own change keeps the old stamp: with time_ at 4, a foreign change makes both time_ and
// last_change_ 5, and a write after it leaves both at 5. Text withheld from a reader belongs to
// the old content, so it is released even while the counter is frozen.
void FakeClipboard::changed(bool own) {
  if (!own) last_change_ = ++time_;
  if (!frozen_) ++sequence_;
  withheld_.reset();
  changed_.notify_all();
}

uint32_t FakeClipboard::wait_for_change(uint32_t since, Clock& clock, Duration limit,
                                        std::stop_token stop) {
  const SteadyTime deadline = clock.now() + limit;
  std::unique_lock lock(mutex_);
  // Advancing the clock does not notify changed_, so each wait lasts at most a real millisecond
  // before the deadline is looked at again. If the counter already differs from `since`, the call
  // returns at once.
  while (sequence_ == since && !stop.stop_requested() && clock.now() < deadline)
    changed_.wait_for(lock, stop, std::chrono::milliseconds(1), [&] { return sequence_ != since; });
  return sequence_;
}

uintptr_t FakeClipboard::owner() {
  std::lock_guard lock(mutex_);
  return owner_;
}

ClipboardClaim FakeClipboard::claim() {
  std::lock_guard lock(mutex_);
  ++claims_;
  return {owner_, last_change_};
}

uint64_t FakeClipboard::stamp_now() {
  return time_now();
}

uintptr_t FakeClipboard::selection_owner() {
  std::lock_guard lock(mutex_);
  return selection_owner_;
}

std::optional<std::string> FakeClipboard::read_selection_text() {
  std::lock_guard lock(mutex_);
  ++selection_reads_;
  // With no owner the text reads as none, even if set_selection() stored one.
  return selection_owner_ != 0 ? selection_text_ : std::nullopt;
}

void FakeClipboard::set_selection(uintptr_t owner, std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  selection_owner_ = owner;
  selection_text_ = std::move(text);
}

size_t FakeClipboard::selection_reads() const {
  std::lock_guard lock(mutex_);
  return selection_reads_;
}

Status<> FakeClipboard::clear() {
  std::lock_guard lock(mutex_);
  ++clears_;
  if (refuse_change()) return fail("the clipboard is held by another program");
  data_ = {};
  own_ = true;
  text_readers_.clear();
  // The program's own content is reported with owner 0; own_ is what tells it from content of an
  // unknown program.
  owner_ = 0;
  changed(true);
  return ok();
}

Status<> FakeClipboard::write(const ClipboardData& data) {
  std::unique_lock lock(mutex_);
  ++writes_;
  // The wait lets go of mutex_, so other calls still work and see the old content, while writes_
  // already counts this call. Refusal is decided after the release, so a failure set in the
  // meantime applies.
  released_.wait(lock, [&] { return !held_; });
  if (refuse_change()) return fail("the clipboard is held by another program");
  data_ = data;
  own_ = true;
  text_readers_.clear();
  owner_ = 0;
  changed(true);
  return ok();
}

// Reader 0 asks for the total: with reads by 7, 9 and 7, text_reads(7) gives 2 and text_reads(0)
// gives 3.
uint32_t FakeClipboard::text_reads(uintptr_t reader) {
  std::lock_guard lock(mutex_);
  return static_cast<uint32_t>(
      reader == 0 ? text_readers_.size()
                  : std::count(text_readers_.begin(), text_readers_.end(), reader));
}

void FakeClipboard::withhold_text(uintptr_t reader, KeyTime chord,
                                  std::chrono::milliseconds limit) {
  std::lock_guard lock(mutex_);
  // Only the program's own text can be withheld.
  if (!own_) return;
  withheld_ = Withheld{reader, chord, std::nullopt};
  if (clock_) withheld_->until = clock_->now() + limit;
}

std::optional<std::string> FakeClipboard::read_text_as(uintptr_t reader, KeyTime key_time) {
  std::lock_guard lock(mutex_);
  ++reads_;
  if (fail_reads_ || !data_.text) return {};
  // Text is held back only while all of this applies. A withholding for reader 0 covers every
  // reader, one for reader 7 lets reader 9 through, and a read that names no key time is served.
  if (withheld_ && (withheld_->reader == 0 || withheld_->reader == reader) && key_time != 0 &&
      at_or_before(key_time, withheld_->chord) &&
      (!withheld_->until || clock_->now() < *withheld_->until))
    return {};
  // Reached only when the text is handed out, so refused reads never show up in text_reads().
  if (own_) text_readers_.push_back(reader);
  return data_.text;
}

void FakeClipboard::hand_over(const std::filesystem::path& keeper) {
  std::lock_guard lock(mutex_);
  // Recorded even when the content is another program's and nothing else happens.
  hand_overs_.push_back(keeper);
  if (!own_) return;
  if (!manager_ && keeper.empty()) data_ = {};
  own_ = false;
  owner_ = 0;
  // Counts as a foreign change: it gets a new stamp and wakes waiters, even if the content stayed
  // the same.
  changed();
}

void FakeClipboard::set_manager(bool present) {
  std::lock_guard lock(mutex_);
  manager_ = present;
}

std::vector<std::filesystem::path> FakeClipboard::hand_overs() const {
  std::lock_guard lock(mutex_);
  return hand_overs_;
}

ClipboardData FakeClipboard::content() const {
  std::lock_guard lock(mutex_);
  return data_;
}

void FakeClipboard::set_content(const ClipboardData& data, uintptr_t owner) {
  std::lock_guard lock(mutex_);
  data_ = data;
  own_ = false;
  owner_ = owner;
  changed();
}

uint64_t FakeClipboard::time_now() {
  std::lock_guard lock(mutex_);
  return ++time_;
}

bool FakeClipboard::set_content_stamped(const ClipboardData& data, uint64_t stamp,
                                        uintptr_t owner) {
  std::lock_guard lock(mutex_);
  // An equal stamp is accepted. A stamp of 5 taken before a foreign change at 6 is refused.
  if (stamp < last_change_) return false;
  data_ = data;
  own_ = false;
  owner_ = owner;
  changed();
  // Must follow changed(), which has just put a fresh time here; the claim's own stamp replaces
  // it.
  last_change_ = stamp;
  return true;
}

// Skips changed() on purpose, so the counter, the stamp and any withheld text stay as they were.
bool FakeClipboard::change_owned_content(const ClipboardData& data, uintptr_t owner) {
  std::lock_guard lock(mutex_);
  if (own_ || owner_ != owner) return false;
  data_ = data;
  return true;
}

// Wakes no waiter; wait_for_change() notices the new number on its next look.
void FakeClipboard::set_sequence(uint32_t number) {
  std::lock_guard lock(mutex_);
  sequence_ = number;
}

void FakeClipboard::freeze_sequence(bool frozen) {
  std::lock_guard lock(mutex_);
  frozen_ = frozen;
}

void FakeClipboard::fail_writes(bool f) {
  std::lock_guard lock(mutex_);
  fail_writes_ = f;
}

void FakeClipboard::fail_next_writes(size_t n) {
  std::lock_guard lock(mutex_);
  fail_next_ = n;
}

void FakeClipboard::fail_reads(bool f) {
  std::lock_guard lock(mutex_);
  fail_reads_ = f;
}

void FakeClipboard::hold_writes() {
  std::lock_guard lock(mutex_);
  held_ = true;
}

void FakeClipboard::release_writes() {
  {
    std::lock_guard lock(mutex_);
    held_ = false;
  }
  released_.notify_all();
}

size_t FakeClipboard::writes() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

size_t FakeClipboard::clears() const {
  std::lock_guard lock(mutex_);
  return clears_;
}

size_t FakeClipboard::reads() const {
  std::lock_guard lock(mutex_);
  return reads_;
}

size_t FakeClipboard::claims() const {
  std::lock_guard lock(mutex_);
  return claims_;
}

Result<KeyTime> FakeKeyboard::send_chord(Chord chord) {
  std::function<void(Chord, KeyTime)> reaction;
  KeyTime time;
  {
    std::lock_guard lock(mutex_);
    chords_.push_back(chord);
    if (clock_) chord_times_.push_back(clock_->now());
    // Shares its counter with time_now(), so chords and the user's own keys fall in one order. The
    // first time handed out is 1001.
    time = ++key_time_;
    key_times_.push_back(time);
    reaction = reaction_;
  }
  // Called without the lock, since a reaction may call back into the keyboard, as react() does
  // through modifiers().
  if (reaction) reaction(chord, time);
  return time;
}

KeyTime FakeKeyboard::time_now() {
  std::lock_guard lock(mutex_);
  return ++key_time_;
}

ModifierState FakeKeyboard::modifiers() {
  std::lock_guard lock(mutex_);
  return modifiers_;
}

void FakeKeyboard::set_modifiers(ModifierState state) {
  std::lock_guard lock(mutex_);
  modifiers_ = state;
}

// The timer refers to this keyboard, which must still exist when it fires.
void FakeKeyboard::change_modifiers_after(Clock& clock, Duration after, ModifierState state) {
  clock.call_after(after, [this, state] { set_modifiers(state); });
}

void FakeKeyboard::on_chord(std::function<void(Chord, KeyTime)> reaction) {
  std::lock_guard lock(mutex_);
  reaction_ = std::move(reaction);
}

std::vector<Chord> FakeKeyboard::chords() const {
  std::lock_guard lock(mutex_);
  return chords_;
}

std::vector<KeyTime> FakeKeyboard::key_times() const {
  std::lock_guard lock(mutex_);
  return key_times_;
}

std::vector<SteadyTime> FakeKeyboard::chord_times() const {
  std::lock_guard lock(mutex_);
  return chord_times_;
}

// Only the pointer is kept, so the clock must outlive its use here. Chords sent earlier get no
// entry, which can leave chord_times() shorter than chords().
void FakeKeyboard::record_times(const Clock& clock) {
  std::lock_guard lock(mutex_);
  clock_ = &clock;
}

ClipboardData FakeSourceApp::text(std::string text) {
  ClipboardData data;
  data.text = std::move(text);
  return data;
}

// Drawing selected_at_ from the clipboard's time makes later foreign changes newer: selected at 1,
// a copy stamped 1 is refused after a change at 2.
FakeSourceApp::FakeSourceApp(FakeKeyboard& keyboard, FakeClipboard& clipboard, Clock& clock,
                             Script script)
    : keyboard_(keyboard),
      clipboard_(clipboard),
      clock_(clock),
      script_(std::move(script)),
      selected_at_(clipboard.time_now()) {
  // The keyboard holds a single reaction, so this replaces one set before.
  keyboard_.on_chord([this](Chord chord, KeyTime time) { react(chord, time); });
}

FakeSourceApp::~FakeSourceApp() {
  keyboard_.on_chord({});
}

void FakeSourceApp::react(Chord chord, KeyTime time) {
  const ModifierState held = keyboard_.modifiers();
  if (held.shift || held.alt || held.super_left || held.super_right) return;
  // The timers hold only what outlives this object: the clipboard and the shared record.
  FakeClipboard& clipboard = clipboard_;
  std::shared_ptr<Record> record = record_;
  if (chord == Chord::CtrlV) {
    // The paste carries the chord's key time, not the time it lands, so withholding is judged by
    // the chord that asked.
    clock_.call_after(script_.delay, [&clipboard, record, reader = script_.window, time] {
      std::optional<std::string> text = clipboard.read_text_as(reader, time);
      std::lock_guard lock(record->mutex);
      record->pasted.push_back(std::move(text));
    });
    return;
  }
  size_t chord_number;
  {
    std::lock_guard lock(record->mutex);
    // Counts chords that go unanswered too, which is how SecondChordOnly finds the second. Chords
    // ignored for a held modifier are not counted.
    chord_number = ++record->copy_chords;
  }
  const bool answers = script_.answers == Answers::EveryChord ||
                       (script_.answers == Answers::SecondChordOnly && chord_number == 2);
  const ClipboardData& selection = script_.selection;
  if (!answers || !(selection.text || selection.png || selection.dib)) return;
  std::optional<uint64_t> stamp;
  if (script_.stamps_with_selection_time) stamp = selected_at_;
  // Taken now, not in the timer, so a foreign change during the delay makes this copy stale. It
  // overrides the selection time if both are set.
  if (script_.stamps_with_chord_time) stamp = clipboard.time_now();
  const uintptr_t window = script_.window;
  const bool in_place = script_.changes_in_place;
  // The selection is captured by value, so the copy does not depend on script_.
  clock_.call_after(script_.delay, [&clipboard, record, selection, stamp, window, in_place] {
    // A copy claims the clipboard unless it changes what the program owns already.
    if (!in_place || !clipboard.change_owned_content(selection, window)) {
      if (stamp) {
        (void)clipboard.set_content_stamped(selection, *stamp, window);
      } else {
        clipboard.set_content(selection, window);
      }
    }
    std::lock_guard lock(record->mutex);
    // Counts attempts that landed, including one refused for its stamp.
    ++record->copies;
  });
}

size_t FakeSourceApp::copies() const {
  std::lock_guard lock(record_->mutex);
  return record_->copies;
}

std::vector<std::optional<std::string>> FakeSourceApp::pasted() const {
  std::lock_guard lock(record_->mutex);
  return record_->pasted;
}

}  // namespace velorin::fake
