#include "pipeline/paste_back.h"

#include "base/text.h"
#include "core/app.h"
#include "core/result_relay.h"
#include "core/windows.h"
#include "pipeline/capture.h"
#include "pipeline/clipboard_snapshot.h"
#include "pipeline/focus.h"

namespace velorin {
namespace {

using namespace std::chrono_literals;

// Brings the remembered window back and pastes into it when it is then in front.
bool paste_into_target(App& app, NativeWindow target, const std::string& text) {
  if (target == 0) return false;
  activate_window(app, target);
  app.platform().clock.sleep_for(150ms);
  if (app.platform().foreground.current() != target) return false;
  return paste_back(app, text) == PasteOutcome::Pasted;
}

// White space as the program trims answers: ASCII blanks and the common Unicode ones.
std::string_view trim_answer(std::string_view s) {
  auto is_blank_prefix = [](std::string_view t) -> size_t {
    const unsigned char c = t[0];
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    if (t.size() >= 2 && (t.substr(0, 2) == "\xC2\xA0" || t.substr(0, 2) == "\xC2\x85")) return 2;
    if (t.size() >= 3 && t.substr(0, 2) == "\xE2\x80") {
      const unsigned char d = t[2];
      if ((d >= 0x80 && d <= 0x8A) || d == 0xA8 || d == 0xA9 || d == 0xAF) return 3;
    }
    if (t.size() >= 3 && (t.substr(0, 3) == "\xE2\x81\x9F" || t.substr(0, 3) == "\xE3\x80\x80"))
      return 3;
    return 0;
  };
  while (!s.empty()) {
    const size_t n = is_blank_prefix(s);
    if (!n) break;
    s.remove_prefix(n);
  }
  for (;;) {
    bool trimmed = false;
    for (size_t n : {1, 2, 3}) {
      if (s.size() >= n && is_blank_prefix(s.substr(s.size() - n)) == n) {
        s.remove_suffix(n);
        trimmed = true;
        break;
      }
    }
    if (!trimmed) return s;
  }
}

}  // namespace

PasteOutcome paste_back(App& app, const std::string& text) {
  Platform& platform = app.platform();
  const NativeWindow front = platform.foreground.current();
  // A window whose process is unknown is not tested; one whose process runs as another user,
  // or cannot be inspected, is left alone.
  if (front != 0) {
    auto process = platform.foreground.process_of(front);
    if (process && process->elevated) return PasteOutcome::Elevated;
  }
  take_clipboard_busy(platform.clock);
  if (!wait_keys_released(app)) {
    release_clipboard_busy();
    return PasteOutcome::KeysHeld;
  }
  ClipboardSnapshot snapshot = take_clipboard_snapshot(platform.clipboard);
  if (!write_clipboard_text(platform.clipboard, platform.clock, text)) {
    // Pasting now would hand the target the user's previous clipboard.
    restore_clipboard_snapshot(platform.clipboard, platform.clock, std::move(snapshot));
    release_clipboard_busy();
    return PasteOutcome::NotPasted;
  }
  if (!platform.keyboard.send_chord(Chord::CtrlV)) {
    // No keys went out: nothing was pasted, so the caller must show the answer instead.
    restore_clipboard_snapshot(platform.clipboard, platform.clock, std::move(snapshot));
    release_clipboard_busy();
    return PasteOutcome::NotPasted;
  }
  platform.clock.sleep_for(400ms);
  restore_clipboard_snapshot(platform.clipboard, platform.clock, std::move(snapshot));
  release_clipboard_busy();
  return PasteOutcome::Pasted;
}

void paste_inline_answer(App& app, InlineAnswer in) {
  const std::string trimmed(trim_answer(in.answer));
  const bool skip = trimmed.empty() || trimmed.find(kIncompatibleMarker) != std::string::npos;
  if (!skip && paste_into_target(app, app.state().target_window.load(), trimmed)) return;

  emit_run_start(app, in.run_id, in.mode, in.original, in.options, Place::Window, std::nullopt);
  present_result_window(app);
  emit_to_result(app, "run:text", json{{"chunk", in.answer}, {"runId", in.run_id}});
  if (!skip)
    emit_to_result(app, "run:note",
                   json{{"message", "Could not paste \u2013 the result is in the window."},
                        {"runId", in.run_id}});
  emit_to_result(app, "run:done", json{{"ms", in.ms}, {"runId", in.run_id}});
}

bool paste_result_into_target(App& app, const std::string& text) {
  hide_window(app, "result");
  if (paste_into_target(app, app.state().target_window.load(), text)) return true;
  present_result_window(app);
  const std::optional<RunStart> run = app.state().current_run.copy();
  if (run)
    emit_to_result(app, "run:note",
                   json{{"message", "Could not paste \u2013 copy the result with the Copy button."},
                        {"runId", run->run_id}});
  return false;
}

}  // namespace velorin
