#include "pipeline/paste_back.h"

#include "base/text.h"
#include "core/app.h"
#include "core/app_state.h"
#include "core/focus.h"
#include "core/runner.h"
#include "core/windows.h"
#include "pipeline/capture.h"
#include "pipeline/clipboard_snapshot.h"
#include "pipeline/result_relay.h"
#include "pipeline/run_events.h"
#include "pipeline/selection_source.h"
#include "platform/platform.h"

namespace velorin {
namespace {

using namespace std::chrono_literals;

// How long the window in front has to take the text after Ctrl+V: a busy application (a large
// document, a loaded machine) asks for it late, and the clipboard must still hold it then.
constexpr auto kTakeLimit = 3s;
constexpr auto kTakePause = 10ms;
// After the text was taken: the reader may still ask for it again, or in another form.
constexpr auto kAfterTaken = 250ms;
// A paste of the program's keys that comes after the limit is refused this long: it would get
// what was put back.
constexpr auto kLatePasteRefusal = 30s;

// Whether the answer of `run_id` (any text without one) is still the one to paste.
bool still_wanted(App& app, std::optional<uint64_t> run_id) {
  return !run_id || is_current_run(app.state().runner, *run_id);
}

// Waits until the program that made `front` (any other program when unknown) has taken the
// text more often than `before`; false at the limit, or when the program stops.
bool wait_text_taken(App& app, NativeWindow front, uint32_t before) {
  Platform& platform = app.platform();
  const SteadyTime deadline = platform.clock.now() + kTakeLimit;
  for (;;) {
    if (platform.clipboard.text_reads(front) > before) return true;
    if (platform.clock.now() >= deadline || !platform.clock.sleep_for(kTakePause, app.life_token()))
      return false;
  }
}

// Brings the remembered window back and pastes into it when it is then in front.
PasteOutcome paste_into_target(App& app, NativeWindow target, const std::string& text,
                               std::optional<uint64_t> run_id) {
  if (!still_wanted(app, run_id)) return PasteOutcome::Superseded;
  // A terminal or Emacs would run the paste chord as a command of its own.
  if (target == 0 || takes_chords_as_commands(app, target)) return PasteOutcome::NotPasted;
  activate_window(app, target);
  app.platform().clock.sleep_for(150ms);
  if (app.platform().foreground.current() != target) return PasteOutcome::NotPasted;
  return paste_back(app, text, run_id);
}

}  // namespace

PasteOutcome paste_back(App& app, const std::string& text, std::optional<uint64_t> run_id) {
  Platform& platform = app.platform();
  const NativeWindow front = platform.foreground.current();
  // Only a window whose process is seen running as another user, or on another machine, is
  // left alone; one whose process is unknown or cannot be looked up is pasted into.
  if (front != 0) {
    auto process = platform.foreground.process_of(front);
    if (process && process->elevated) return PasteOutcome::Elevated;
  }
  // A clipboard another user of it never gives back cannot carry the answer.
  const std::optional<ClipboardLease> lease = ClipboardLease::take(app);
  if (!lease) return PasteOutcome::NotPasted;
  // A newer run's capture may have held the clipboard until now, over the selection still in
  // place: its answer is the one to paste. From here on no capture can start before the keys
  // (it finds the clipboard taken and gives up), so no newer answer can be coming after this.
  if (!still_wanted(app, run_id)) return PasteOutcome::Superseded;
  if (!wait_keys_released(app)) return PasteOutcome::KeysHeld;
  // Where a clipboard manager took the selection over, the keys would put the text beside it.
  if (!selection_kept(app, front)) return PasteOutcome::SelectionGone;
  ClipboardSnapshot snapshot = take_clipboard_snapshot(platform.clipboard);
  if (!write_clipboard_text(platform.clipboard, platform.clock, text)) {
    // Pasting now would hand the target the user's previous clipboard.
    restore_clipboard_snapshot(platform.clipboard, platform.clock, std::move(snapshot));
    return PasteOutcome::NotPasted;
  }
  // The answer's claim is a change such a manager answers by taking the selection too.
  if (!selection_kept(app, front)) {
    restore_clipboard_snapshot(platform.clipboard, platform.clock, std::move(snapshot));
    return PasteOutcome::SelectionGone;
  }
  // Only what the window takes after the keys counts: a reader of every new content (a
  // clipboard manager, the window itself) may have read the text at once.
  const uint32_t reads_before = platform.clipboard.text_reads(front);
  const Result<KeyTime> sent = platform.keyboard.send_chord(Chord::CtrlV);
  if (!sent) {
    // No keys went out: nothing was pasted, so the caller must show the answer instead.
    restore_clipboard_snapshot(platform.clipboard, platform.clock, std::move(snapshot));
    return PasteOutcome::NotPasted;
  }
  // The user's clipboard goes back only once the window has the answer: put back earlier, it is
  // what a busy window pastes in the answer's place.
  const bool taken = wait_text_taken(app, front, reads_before);
  if (taken) platform.clock.sleep_for(kAfterTaken);
  restore_clipboard_snapshot(platform.clipboard, platform.clock, std::move(snapshot));
  if (taken) return PasteOutcome::Pasted;
  // Only the read of these keys is refused; the user's own Ctrl+V later gets what was put back.
  platform.clipboard.withhold_text(front, *sent, kLatePasteRefusal);
  return PasteOutcome::NotTaken;
}

void paste_inline_answer(App& app, InlineAnswer in) {
  const std::string trimmed(trim_unicode_space(in.answer));
  const bool skip = trimmed.empty() || trimmed.find(kIncompatibleMarker) != std::string::npos;
  if (!skip) {
    const PasteOutcome outcome =
        paste_into_target(app, app.state().target_window.load(), trimmed, in.run_id);
    if (outcome == PasteOutcome::Pasted || outcome == PasteOutcome::Superseded) return;
  }

  show_run_in_window_after_all(app, in.run_id, std::move(in.asked));
  send_text(app, in.run_id, in.answer);
  if (!skip) send_note(app, in.run_id, "Could not paste \u2013 the result is in the window.");
  send_inline_done(app, in.run_id, in.ms);
}

bool paste_result_into_target(App& app, const std::string& text) {
  hide_window(app, WindowId::Result);
  if (paste_into_target(app, app.state().target_window.load(), text, std::nullopt) ==
      PasteOutcome::Pasted)
    return true;
  present_result_window(app);
  const std::optional<RunStart> run = app.state().current_run.copy();
  if (run)
    send_note(app, run->run_id, "Could not paste \u2013 copy the result with the Copy button.");
  return false;
}

}  // namespace velorin
