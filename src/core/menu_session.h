#pragma once
// What the mode menu holds from an opening to the pick: the input a pick runs on and the marks
// that say where the opening came from. The record lives behind one lock in AppState.
#include <optional>
#include <string>

#include "base/guarded.h"

namespace velorin {

struct MenuSession {
  // The selection the menu was opened over, or the link the page entered; the pick takes it.
  std::optional<std::string> captured_text;
  // Clipboard text that a tray pick parked while the menu asks whether to use it; the pick
  // takes it.
  std::optional<std::string> pending_clipboard;
  // The last screen area's image (base64 PNG); the run started on an empty text takes it.
  std::optional<std::string> pending_image;
  // The menu is open for the screen area's image; the pick clears it.
  bool image_pending = false;
  // The menu was opened from the tray with nothing captured: a pick that finds no input captures
  // from the remembered window first, and clears it.
  bool from_tray = false;
};

// The openings of the menu. Each starts a session of its own, clearing what it always cleared.
enum class MenuOpening {
  // The menu hotkey: the parked clipboard and both marks go; the captured text stays until the
  // capture that follows replaces it.
  Hotkey,
  // The tray: the captured text and the parked clipboard go; the tray mark is set.
  Tray,
  // A captured screen area: `input` is its image; the captured text goes and the image mark is
  // set. A parked clipboard text stays (the image wins over it at the pick).
  Snip,
  // A link the page entered: `input` is the link, the text from now on; the parked clipboard and
  // both marks go.
  Link,
};

// Starts the session of a new opening, under the session's lock. The one place that resets it.
void start_menu_session(Guarded<MenuSession>& session, MenuOpening opening, std::string input = {});

}  // namespace velorin
