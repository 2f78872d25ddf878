/*
 * Resets the menu's record for each way of opening it, under one lock, so no reader that takes the
 * lock sees a half-reset session.
 */
#include "core/menu_session.h"

#include <utility>

namespace velorin {

void start_menu_session(Guarded<MenuSession>& session, MenuOpening opening, std::string input) {
  auto s = session.lock();
  switch (opening) {
    case MenuOpening::Hotkey:
      // `input` is not used here or for the tray.
      s->pending_clipboard.reset();
      s->from_tray = false;
      s->image_pending = false;
      return;
    case MenuOpening::Tray:
      s->captured_text.reset();
      s->pending_clipboard.reset();
      s->from_tray = true;
      s->image_pending = false;
      return;
    case MenuOpening::Snip:
      s->pending_image = std::move(input);
      // Dropped so that a pick cannot find an older selection beside the new image.
      s->captured_text.reset();
      s->from_tray = false;
      s->image_pending = true;
      return;
    case MenuOpening::Link:
      s->captured_text = std::move(input);
      s->pending_clipboard.reset();
      s->from_tray = false;
      s->image_pending = false;
      return;
  }
}

}  // namespace velorin
