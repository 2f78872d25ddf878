#pragma once
// Saving the clipboard before the program borrows it, and putting it back afterwards. One form
// survives: the text if there is any, otherwise an image, otherwise nothing.
#include <string>
#include <string_view>
#include <variant>

#include "base/image_codec.h"
#include "base/result.h"
#include "platform/clipboard.h"
#include "platform/clock.h"

namespace velorin {

struct ClipboardSnapshot {
  // Nothing usable (or reading failed), a text (possibly empty), or an image.
  std::variant<std::monostate, std::string, RgbaImage> content;

  bool is_empty() const { return std::holds_alternative<std::monostate>(content); }
  const std::string* text() const { return std::get_if<std::string>(&content); }
  const RgbaImage* image() const { return std::get_if<RgbaImage>(&content); }
};

// Never fails: every failure gives the empty snapshot. An image offered as PNG is taken from
// that form alone; a bitmap is read only when no PNG is offered.
ClipboardSnapshot take_clipboard_snapshot(Clipboard& clipboard);

// Puts the snapshot back, silently: a text as text, an image as PNG and as a 32-bit bitmap, the
// empty snapshot as an empty clipboard.
void restore_clipboard_snapshot(Clipboard& clipboard, Clock& clock, ClipboardSnapshot snapshot);

// Replaces the clipboard with the text alone.
Status<> write_clipboard_text(Clipboard& clipboard, Clock& clock, std::string_view text);
// Empties the clipboard.
Status<> clear_clipboard(Clipboard& clipboard, Clock& clock);

}  // namespace velorin
