#pragma once
// Taking the selected text of whatever window has the focus: the program makes that window copy
// its selection and reads the clipboard, which is saved first and put back afterwards.
//
// Capture, paste-back and clipboard reads never overlap: each holds a lease on the App's flag
// `clipboard_busy` while it borrows the clipboard. A capture gives up at once when the flag is
// taken; the others wait for it a few seconds, then fail as when the clipboard cannot be opened.
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "pipeline/clipboard_snapshot.h"
#include "platform/windows.h"

namespace velorin {

class App;

// The App's `clipboard_busy` flag, held: it is given back when the lease goes away, whichever
// way its holder ends. Moving a lease hands the flag on (to the thread that puts an image back,
// say); the lease moved from holds nothing.
class [[nodiscard]] ClipboardLease {
 public:
  // One compare-and-swap from false to true; nothing when the flag is taken.
  static std::optional<ClipboardLease> try_take(App& app);
  // Tries every 5 ms, on the Clock, for up to 5 s; nothing when the flag stays taken that long
  // or the program stops meanwhile.
  static std::optional<ClipboardLease> take(App& app);

  ClipboardLease(ClipboardLease&& other) noexcept;
  ClipboardLease& operator=(ClipboardLease&&) = delete;
  ClipboardLease(const ClipboardLease&) = delete;
  ClipboardLease& operator=(const ClipboardLease&) = delete;
  ~ClipboardLease();

 private:
  explicit ClipboardLease(App& app) : app_(&app) {}

  App* app_;  // null once moved from
};

enum class CaptureError {
  NoText,    // nothing arrived in time, or only white space
  KeysHeld,  // a modifier stayed down; the clipboard was not touched
  Busy,      // another clipboard user was at work; nothing was done
};

// A window whose program reads the copy and paste chords as commands of its own (a terminal, or
// Emacs): no chord is ever sent there.
bool takes_chords_as_commands(App& app, NativeWindow window);

// True as soon as Ctrl, Shift, Alt and both Super keys are up; false when one is still down
// after 0.8 s. An injected Ctrl+C would otherwise become another shortcut, or copy nothing.
bool wait_keys_released(App& app);

// The text exactly as the focused application copied it (never empty, never only white space).
// Blocks for at most about 0.8 s + 1.2 s plus the clipboard work. When the saved clipboard held
// an image, that image is put back on a thread of its own, which holds `clipboard_busy` until
// it is done. A capture that gave up waiting leaves a thread behind for a few seconds that takes
// back the copies the application still makes in answer to its chords (never the user's own).
// When no copy came, the text the program highlights is taken, when the program owns that
// selection (a viewer that copies only there). In a terminal or Emacs the highlighted text is
// taken instead of a copy, when that program holds it; no key is sent and the clipboard is left
// alone.
Result<std::string, CaptureError> capture_selection(App& app);

// Puts back an image snapshot on a short-lived thread, which holds the caller's lease until the
// image is back. When no thread can be started the snapshot is dropped and the lease given back.
void restore_image_and_release(App& app, ClipboardSnapshot snapshot, ClipboardLease lease);

// The clipboard's text when it is neither empty nor only white space, untrimmed. Waits for
// `clipboard_busy` as ClipboardLease::take does; nothing when it stays taken. Copies nothing.
std::optional<std::string> read_clipboard_text(App& app);

// Replaces the clipboard with the text. Does not take `clipboard_busy`.
Status<> set_clipboard_text(App& app, std::string_view text);

}  // namespace velorin
