#pragma once
// The system clipboard. Safe to call from any thread; never needs the main loop.
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>

#include "base/result.h"
#include "platform/clock.h"

namespace velorin {

// Everything the program puts on or takes from the clipboard, by form.
struct ClipboardData {
  std::optional<std::string> text;  // UTF-8
  std::optional<std::string> png;   // PNG file bytes
  std::optional<std::string> dib;   // device-independent bitmap (header + pixels, no file header)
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
  // Returns once the sequence number differs from `since`, `limit` has passed on `clock`, or
  // `stop` is requested, with the number then. Waits without polling the content.
  virtual uint32_t wait_for_change(uint32_t since, Clock& clock, Duration limit,
                                   std::stop_token stop) = 0;
  // The window whose program owns the content (0: none, or the desktop cannot tell).
  virtual uintptr_t owner() = 0;

  // The selection that is highlighted right now, where the desktop has one apart from the
  // clipboard (X11's PRIMARY): the window that owns it (0: none, or no such selection) and its
  // text. Reading it makes no program copy anything.
  virtual uintptr_t selection_owner() = 0;
  virtual std::optional<std::string> read_selection_text() = 0;
};

}  // namespace velorin
