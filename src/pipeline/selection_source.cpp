/*
 * Remembers which window the last capture read and what it took, then compares that with the
 * current selection owner and clipboard. A capture calls note_selection_source first, which clears
 * the old text, then note_selection_text; the two queries rely on that record.
 */
#include "pipeline/selection_source.h"

#include "core/app.h"
#include "platform/platform.h"

namespace velorin {
namespace {

// Compares programs, not windows, so a selection owned by another window of the same program
// counts too.
bool holds_selection(App& app, NativeWindow window) {
  Platform& platform = app.platform();
  return window != 0 &&
         platform.foreground.same_program(platform.clipboard.selection_owner(), window);
}

}  // namespace

void note_selection_source(App& app, NativeWindow source) {
  *app.selection_source().lock() = {holds_selection(app, source) ? source : 0, {}};
}

void note_selection_text(App& app, NativeWindow source, const std::string& text) {
  auto noted = app.selection_source().lock();
  if (noted->window == source) noted->text = text;
}

// True also when nothing was noted for this window, since there is then no sign of a loss.
bool selection_kept(App& app, NativeWindow window) {
  if (window == 0 || app.selection_source().lock()->window != window) return true;
  return holds_selection(app, window);
}

std::optional<std::string> selection_taken_by_own_capture(App& app, NativeWindow source) {
  const SelectionSource noted = app.selection_source().copy();
  if (source == 0 || noted.window != source || noted.text.empty()) return std::nullopt;
  Clipboard& clipboard = app.platform().clipboard;
  const uintptr_t owner = clipboard.selection_owner();
  // Held still (a copy will do), or let go of: the user cleared it.
  if (owner == 0 || holds_selection(app, source)) return std::nullopt;
  const std::optional<std::string> put_back = clipboard.read_text();
  if (!put_back || clipboard.read_foreign_text()) return std::nullopt;
  const std::optional<std::string> highlighted = clipboard.read_selection_text();
  // A selection that cannot be read matches neither text and gives nothing.
  if (highlighted != noted.text && highlighted != put_back) return std::nullopt;
  return noted.text;
}

}  // namespace velorin
