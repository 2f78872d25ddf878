#pragma once
// Where the last capture took its text from, while the window's program held the highlighted
// selection (X11's PRIMARY). A clipboard manager that keeps the selection and the clipboard
// alike (diodon's or clipit's "synchronize") takes the selection over after the capture's copy,
// and a GTK window drops its highlight with it: a paste there would no longer replace the text,
// and the user's selection is gone by the program's own doing.
#include <optional>
#include <string>

#include "platform/windows.h"

namespace velorin {

class App;

// As a capture of `source` begins, under the clipboard's lease.
void note_selection_source(App& app, NativeWindow source);
// The text that capture took.
void note_selection_text(App& app, NativeWindow source, const std::string& text);

// Whether Ctrl+V in `window` still replaces the text taken from it: where its program held the
// selection then, only while it holds it.
bool selection_kept(App& app, NativeWindow window);

// The text the last capture took from `source`, when its selection went to another program
// only in answer to that capture: that program holds what the capture took or put back, and
// nothing has been copied since (the clipboard holds what the capture put back). A capture of
// the same window then takes that text again instead of asking for a copy of nothing.
std::optional<std::string> selection_taken_by_own_capture(App& app, NativeWindow source);

}  // namespace velorin
