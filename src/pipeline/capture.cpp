#include "pipeline/capture.h"

#include "base/text.h"
#include "core/app.h"
#include "platform/platform.h"

#include <chrono>
#include <memory>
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

}  // namespace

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
  if (!wait_keys_released(app)) return fail(CaptureError::KeysHeld);
  Clipboard& clipboard = app.platform().clipboard;
  Keyboard& keyboard = app.platform().keyboard;
  Clock& clock = app.platform().clock;

  ClipboardSnapshot snapshot = take_clipboard_snapshot(clipboard);
  (void)clear_clipboard(clipboard, clock);
  const uint32_t start_number = clipboard.sequence_number();
  (void)keyboard.send_chord(Chord::CtrlC);

  const SteadyTime start = clock.now();
  const SteadyTime deadline = start + kTextDeadline;
  bool resent = false;
  Result<std::string, CaptureError> result = fail(CaptureError::NoText);
  for (;;) {
    const SteadyTime now = clock.now();
    if (now >= deadline) break;
    // Some programs miss the first chord; a second one goes out only when the user's keys are
    // up, or it would turn into another shortcut.
    if (!resent && now - start >= kResendAfter && !keyboard.modifiers().any()) {
      (void)keyboard.send_chord(Chord::CtrlC);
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
    if (!is_unicode_blank(*text)) result = std::move(*text);
    break;
  }

  if (snapshot.image())
    restore_image_and_release(app, std::move(snapshot), std::move(*lease));
  else
    restore_clipboard_snapshot(clipboard, clock, std::move(snapshot));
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
