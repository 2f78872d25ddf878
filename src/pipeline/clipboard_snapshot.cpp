#include "pipeline/clipboard_snapshot.h"

#include <chrono>

#include "base/dib.h"

namespace velorin {
namespace {

using namespace std::chrono_literals;

// Another program may hold the clipboard for a moment: a change is tried 6 times, 5 ms apart.
// Reads are tried once: the platform's read already waits for the owner, within its own limit.
constexpr int kAttempts = 6;
constexpr auto kAttemptPause = 5ms;

template <class Change>
Status<> with_retries(Clock& clock, Change change) {
  Status<> status = change();
  for (int attempt = 1; attempt < kAttempts && !status; ++attempt) {
    clock.sleep_for(kAttemptPause);
    status = change();
  }
  return status;
}

ClipboardSnapshot image_or_empty(std::optional<RgbaImage> image) {
  if (!image) return {};
  return ClipboardSnapshot{std::move(*image)};
}

void restore_image(Clipboard& clipboard, Clock& clock, const RgbaImage& image) {
  std::optional<std::string> png = encode_png(image);
  if (!png) {
    // Nothing can be written; the clipboard ends up empty, as after a failed image write.
    (void)clear_clipboard(clipboard, clock);
    return;
  }
  ClipboardData data;
  data.png = std::move(*png);
  data.dib = encode_dib_v5(image);
  (void)with_retries(clock, [&] { return clipboard.write(data); });
}

}  // namespace

ClipboardSnapshot take_clipboard_snapshot(Clipboard& clipboard) {
  if (std::optional<std::string> text = clipboard.read_text()) {
    return ClipboardSnapshot{std::move(*text)};
  }
  if (std::optional<std::string> png = clipboard.read_png()) {
    return image_or_empty(decode_png(*png));  // a broken PNG is not made up for by the bitmap
  }
  if (std::optional<std::string> dib = clipboard.read_dib()) {
    if (dib->size() < kDibV5HeaderSize) return {};
    return image_or_empty(decode_dib(*dib));
  }
  return {};
}

void restore_clipboard_snapshot(Clipboard& clipboard, Clock& clock, ClipboardSnapshot snapshot) {
  if (const std::string* text = snapshot.text()) {
    (void)write_clipboard_text(clipboard, clock, *text);
  } else if (const RgbaImage* image = snapshot.image()) {
    restore_image(clipboard, clock, *image);
  } else {
    (void)clear_clipboard(clipboard, clock);
  }
}

Status<> write_clipboard_text(Clipboard& clipboard, Clock& clock, std::string_view text) {
  ClipboardData data;
  data.text = std::string(text);
  if (!with_retries(clock, [&] { return clipboard.write(data); }))
    return fail("Could not place the specified text to the clipboard");
  return ok();
}

Status<> clear_clipboard(Clipboard& clipboard, Clock& clock) {
  return with_retries(clock, [&] { return clipboard.clear(); });
}

}  // namespace velorin
