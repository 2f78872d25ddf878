#include "pipeline/capture.h"

#include "base/text.h"
#include "core/app.h"
#include "pipeline/selection_source.h"
#include "platform/platform.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <memory>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

namespace velorin {
namespace {

using namespace std::chrono_literals;

constexpr auto kKeysDeadline = 800ms;
constexpr auto kKeysPause = 10ms;
constexpr auto kTextDeadline = 1200ms;
constexpr auto kResendAfter = 400ms;
constexpr auto kSequencePause = 5ms;
constexpr auto kEmptyReadPause = 30ms;
constexpr auto kBusyPause = 5ms;
// Longer than a capture holds the clipboard (its key and text waits and the clipboard work), so
// only a holder that is stuck makes a waiter give up.
constexpr auto kBusyLimit = 5s;
// A program that was busy at the hotkey answers its copy chords when it wakes: a copy that lands
// this long after the capture gave up is taken back.
constexpr auto kLateCopyWindow = 3s;
// How far the desktop's count of the time since the last input may fall short of ours: its clock
// is read coarsely.
constexpr auto kIdleSlack = 10ms;

// Programs that read Ctrl+C as a command of their own: a terminal sends it to the command in
// front as an interrupt, Emacs takes it as a prefix key (twice, it runs whatever C-c C-c is bound
// to). Each of them owns the highlighted selection while text is highlighted in it. Matched
// against both names of the window's class, ignoring case.
constexpr std::string_view kChordsAsCommands[] = {
    "xterm",
    "uxterm",
    "rxvt",
    "urxvt",
    "rxvt-unicode",
    "gnome-terminal",
    "gnome-terminal-server",
    "konsole",
    "xfce4-terminal",
    "alacritty",
    "kitty",
    "st",
    "st-256color",
    "terminator",
    "tilix",
    "wezterm",
    "org.wezfurlong.wezterm",
    "lxterminal",
    "mate-terminal",
    "qterminal",
    "sakura",
    "terminology",
    "guake",
    "tilda",
    "foot",
    "eterm",
    "aterm",
    "kgx",
    "ptyxis",
    "emacs",
    "xemacs",
    "remacs",
};

bool is_listed(std::string_view name) {
  const std::string lower = ascii_lower(name);
  return std::find(std::begin(kChordsAsCommands), std::end(kChordsAsCommands), lower) !=
         std::end(kChordsAsCommands);
}

// The text highlighted in `source`, when a window of the same program owns the highlighted
// selection: a selection left in another program is not this one's.
Result<std::string, CaptureError> highlighted_text(App& app, NativeWindow source) {
  Clipboard& clipboard = app.platform().clipboard;
  const uintptr_t owner = clipboard.selection_owner();
  if (owner == 0 || !app.platform().foreground.same_program(owner, source))
    return fail(CaptureError::NoText);
  std::optional<std::string> text = clipboard.read_selection_text();
  if (!text || is_unicode_blank(*text)) return fail(CaptureError::NoText);
  return std::move(*text);
}

// When the last copy chord went out: on the program's clock, and on the desktop's clock that
// copies are stamped with (0 where it keeps none).
struct SentChord {
  SteadyTime at;
  uint64_t stamp = 0;
};

SentChord send_copy_chord(App& app) {
  (void)app.platform().keyboard.send_chord(Chord::CtrlC);
  return {app.platform().clock.now(), app.platform().clipboard.stamp_now()};
}

// Whether a copy made in the source program after the capture gave up answers the program's
// chord rather than the user's own Ctrl+C: it is stamped no later than the chord's keys (a busy
// program stamps its copy with the time of the key it answers), or nobody has touched keyboard
// or mouse since the chord went out (a program that copies a while after the key stamps the copy
// with its own later time, as the user's own copy is).
bool answers_the_chord(App& app, const ClipboardClaim& claim, const SentChord& chord) {
  if (claim.stamp != 0 && chord.stamp != 0 && claim.stamp <= chord.stamp) return true;
  // Read before the idle time: the span since the chord is then no longer than the desktop's.
  const SteadyTime now = app.platform().clock.now();
  const std::optional<std::chrono::milliseconds> idle = app.platform().idle.idle_for();
  return idle && *idle + kIdleSlack >= now - chord.at;
}

// Watches, without holding the clipboard, for the copies that a capture which gave up still has
// coming from `source`, and puts the saved clipboard back over each (at most one per chord
// sent). A copy made in another program stays; the user's own copy in the source program stays
// and ends the watch, since what was saved is no longer what the user has. Another clipboard
// user at work when one lands ends the watch too: it puts back what it found itself.
void undo_late_copies(App& app, NativeWindow source, ClipboardSnapshot snapshot, uint32_t since,
                      int chords, SentChord last_chord, SteadyTime until) {
  Clipboard& clipboard = app.platform().clipboard;
  Clock& clock = app.platform().clock;
  while (chords > 0) {
    const SteadyTime now = clock.now();
    if (now >= until) return;
    const uint32_t number = clipboard.wait_for_change(since, clock, until - now, app.life_token());
    if (number == since) return;  // the time is up, or the program stops
    since = number;
    const std::optional<ClipboardLease> lease = ClipboardLease::try_take(app);
    if (!lease) return;
    const ClipboardClaim claim = clipboard.claim();
    if (!app.platform().foreground.same_program(claim.owner, source)) continue;
    if (!answers_the_chord(app, claim, last_chord)) return;
    // The restore is a change of its own, looked at like any other: a copy that lands right
    // after it is not missed.
    restore_clipboard_snapshot(clipboard, clock, snapshot);
    --chords;
  }
}

}  // namespace

bool takes_chords_as_commands(App& app, NativeWindow window) {
  if (window == 0) return false;
  const std::optional<WindowClass> window_class = app.platform().foreground.window_class(window);
  return window_class && (is_listed(window_class->instance) || is_listed(window_class->name));
}

std::optional<ClipboardLease> ClipboardLease::try_take(App& app) {
  bool expected = false;
  if (!app.clipboard_busy().compare_exchange_strong(expected, true)) return std::nullopt;
  return ClipboardLease(app);
}

std::optional<ClipboardLease> ClipboardLease::take(App& app) {
  Clock& clock = app.platform().clock;
  const SteadyTime deadline = clock.now() + kBusyLimit;
  for (;;) {
    if (std::optional<ClipboardLease> lease = try_take(app)) return lease;
    if (clock.now() >= deadline || !clock.sleep_for(kBusyPause, app.life_token()))
      return std::nullopt;
  }
}

ClipboardLease::ClipboardLease(ClipboardLease&& other) noexcept
    : app_(std::exchange(other.app_, nullptr)) {}

ClipboardLease::~ClipboardLease() {
  if (app_) app_->clipboard_busy().store(false);
}

bool wait_keys_released(App& app) {
  Keyboard& keyboard = app.platform().keyboard;
  Clock& clock = app.platform().clock;
  const SteadyTime deadline = clock.now() + kKeysDeadline;
  for (;;) {
    if (!keyboard.modifiers().any()) return true;
    if (clock.now() >= deadline) return false;
    clock.sleep_for(kKeysPause);
  }
}

void restore_image_and_release(App& app, ClipboardSnapshot snapshot, ClipboardLease lease) {
  // The thread owns the snapshot and the lease; the flag stays taken until the image is back,
  // so no other capture, paste-back or read sees the clipboard half restored. Without a thread
  // the image is lost, but the flag is given back all the same, at once.
  struct Restore {
    ClipboardSnapshot snapshot;
    std::optional<ClipboardLease> lease;
  };
  auto owned = std::make_shared<Restore>(Restore{std::move(snapshot), std::move(lease)});
  const bool started = app.spawn_thread([&app, owned] {
    restore_clipboard_snapshot(app.platform().clipboard, app.platform().clock,
                               std::move(owned->snapshot));
    owned->lease.reset();
  });
  if (!started) owned->lease.reset();
}

Result<std::string, CaptureError> capture_selection(App& app) {
  std::optional<ClipboardLease> lease = ClipboardLease::try_take(app);
  if (!lease) return fail(CaptureError::Busy);
  // No key goes to a program that would run it as a command; its highlighted text is read as it
  // stands, and the clipboard is not touched.
  const NativeWindow source = app.platform().foreground.current();
  if (takes_chords_as_commands(app, source)) return highlighted_text(app, source);
  // A clipboard manager may have taken the selection over after the last capture of the
  // source: it is still the selection, whose highlight a copy would no longer find.
  if (std::optional<std::string> kept = selection_taken_by_own_capture(app, source)) return *kept;
  note_selection_source(app, source);
  if (!wait_keys_released(app)) return fail(CaptureError::KeysHeld);
  Clipboard& clipboard = app.platform().clipboard;
  Keyboard& keyboard = app.platform().keyboard;
  Clock& clock = app.platform().clock;

  ClipboardSnapshot snapshot = take_clipboard_snapshot(clipboard);
  // The copy is told from what was there by the clipboard's change count. Emptied first, the
  // clipboard changes with every copy, also where the program in front owns it already and
  // changes its content in place (Tk does). The clipboard stamps the clear no later than its last
  // change, so a copy stamped with the earlier time of the mouse action that made its selection
  // (MuPDF's) still takes it.
  (void)clear_clipboard(clipboard, clock);
  const uint32_t start_number = clipboard.sequence_number();
  SentChord last_chord = send_copy_chord(app);

  const SteadyTime start = clock.now();
  const SteadyTime deadline = start + kTextDeadline;
  bool resent = false;
  bool timed_out = false;
  Result<std::string, CaptureError> result = fail(CaptureError::NoText);
  for (;;) {
    const SteadyTime now = clock.now();
    if (now >= deadline) {
      timed_out = true;
      break;
    }
    // Some programs miss the first chord; a second one goes out only when the user's keys are
    // up, or it would turn into another shortcut.
    if (!resent && now - start >= kResendAfter && !keyboard.modifiers().any()) {
      last_chord = send_copy_chord(app);
      resent = true;
    }
    if (start_number != 0 && clipboard.sequence_number() == start_number) {
      clock.sleep_for(kSequencePause);
      continue;
    }
    // The program's own content is never a selection: a copy of an answer still on its way
    // (the result window's copy does not wait for captures) can land after the clear.
    std::optional<std::string> text = clipboard.read_foreign_text();
    if (!text || text->empty()) {
      clock.sleep_for(kEmptyReadPause);
      continue;
    }
    if (!is_unicode_blank(*text)) {
      note_selection_text(app, source, *text);
      result = std::move(*text);
    }
    break;
  }

  // A program that was busy still has its copies to make: they are taken back when they land.
  std::optional<ClipboardSnapshot> kept;
  if (timed_out) kept = snapshot;
  const uint32_t seen = clipboard.sequence_number();
  if (snapshot.image()) {
    restore_image_and_release(app, std::move(snapshot), std::move(*lease));
  } else {
    restore_clipboard_snapshot(clipboard, clock, std::move(snapshot));
    lease.reset();
  }
  if (timed_out) {
    // A viewer that copies its selection only to the highlighted text's selection (zathura,
    // xpdf) answers the chord with nothing: what it highlights is the selection.
    if (Result<std::string, CaptureError> highlighted = highlighted_text(app, source))
      result = std::move(highlighted);
  }
  if (kept) {
    // From the count before the restore: the restore is looked at like any other change, so a
    // copy that lands around it is not missed.
    const int chords = resent ? 2 : 1;
    const SteadyTime until = clock.now() + kLateCopyWindow;
    (void)app.spawn_thread(
        [&app, source, kept = std::move(*kept), seen, chords, last_chord, until]() mutable {
          undo_late_copies(app, source, std::move(kept), seen, chords, last_chord, until);
        });
  }
  return result;
}

std::optional<std::string> read_clipboard_text(App& app) {
  std::optional<std::string> text;
  {
    const std::optional<ClipboardLease> lease = ClipboardLease::take(app);
    if (!lease) return {};
    text = app.platform().clipboard.read_text();
  }
  if (!text || is_unicode_blank(*text)) return {};
  return text;
}

Status<> set_clipboard_text(App& app, std::string_view text) {
  return write_clipboard_text(app.platform().clipboard, app.platform().clock, text);
}

}  // namespace velorin
