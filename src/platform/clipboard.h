#pragma once
// The system clipboard. Safe to call from any thread; never needs the main loop.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>

#include "base/result.h"
#include "platform/clock.h"
#include "platform/keyboard.h"

namespace velorin {

// Everything the program puts on or takes from the clipboard, by form.
struct ClipboardData {
  std::optional<std::string> text;  // UTF-8
  std::optional<std::string> png;   // PNG file bytes
  std::optional<std::string> dib;   // device-independent bitmap (header + pixels, no file header)
};

// Who took the clipboard's present content, and when, as the desktop stamped it.
struct ClipboardClaim {
  uintptr_t owner = 0;  // the window whose program owns it (0: none, or it cannot be told)
  // The time its owner stamped the claim with, on the desktop's clock (X11's server time, in
  // milliseconds: a program claims at the time of the key press or mouse action that made it
  // copy); 0 where the desktop keeps none.
  uint64_t stamp = 0;
};

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // Grows by at least one with every change of the clipboard's content; starts at 1.
  virtual uint32_t sequence_number() = 0;
  virtual std::optional<std::string> read_text() = 0;
  // The text, unless the content is the program's own (what it wrote or cleared, through this
  // clipboard): nothing then, as when there is no text.
  virtual std::optional<std::string> read_foreign_text() = 0;
  virtual std::optional<std::string> read_png() = 0;
  virtual std::optional<std::string> read_dib() = 0;
  virtual Status<> clear() = 0;
  // Replaces the whole content with the forms given.
  virtual Status<> write(const ClipboardData& data) = 0;

  // Watching a paste. `reader` is the native handle of a window (NativeWindow): the program
  // that made it is the reader; with 0, any program but this one is.
  //
  // How many times the reader was handed the text of the content this clipboard last wrote,
  // whole, since that write: a request for the list of forms, one that was refused and the
  // program's own reads do not count. 0 after a clear, and again with each write.
  virtual uint32_t text_reads(uintptr_t reader) = 0;
  // The content now on the clipboard, when it is the program's own, keeps its text from the
  // paste that the program's chord of `chord` (its keys' time) made in the reader, for up to
  // `limit`: a request of the reader for text stamped at or before that time is refused, so a
  // paste that comes after its text was taken back gets nothing rather than what was put back.
  // A later one is the user's own next paste, and one that names no time cannot be told apart:
  // both get the text. Ends early when the content changes.
  virtual void withhold_text(uintptr_t reader, KeyTime chord, std::chrono::milliseconds limit) = 0;
  // Returns once the sequence number differs from `since`, `limit` has passed on `clock`, or
  // `stop` is requested, with the number then. Waits without polling the content.
  virtual uint32_t wait_for_change(uint32_t since, Clock& clock, Duration limit,
                                   std::stop_token stop) = 0;
  // The window whose program owns the content (0: none, or the desktop cannot tell).
  virtual uintptr_t owner() = 0;
  // The owner of the present content with the time of its claim, told together.
  virtual ClipboardClaim claim() { return {owner(), 0}; }
  // The desktop's present time on the clock claims are stamped with; 0 where it keeps none.
  // Asked right after a chord went out, it is no earlier than the chord's keys.
  virtual uint64_t stamp_now() { return 0; }

  // The selection that is highlighted right now, where the desktop has one apart from the
  // clipboard (X11's PRIMARY): the window that owns it (0: none, or no such selection) and its
  // text. Reading it makes no program copy anything.
  virtual uintptr_t selection_owner() = 0;
  virtual std::optional<std::string> read_selection_text() = 0;

  // The program ends. Where the content is its own (what it put back or wrote), it would go with
  // the program: it goes to the desktop's clipboard manager where one takes it, and otherwise,
  // when `keeper` names one, to the clipboard's keeper (see platform/clipboard_keeper.h), this
  // program's executable started again, which serves it until another program takes the
  // clipboard. Returns within seconds whatever the others do; another program's content, or
  // none, is left alone. Called once, when nothing else uses the clipboard any more.
  virtual void hand_over(const std::filesystem::path& keeper) = 0;
};

}  // namespace velorin
