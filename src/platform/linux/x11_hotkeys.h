#pragma once
// System-wide hotkeys on X11: passive key grabs on the root window, watched from the GLib main
// loop. X11 sessions only; under Wayland a grab reaches only X clients.
#include <functional>
#include <string>
#include <vector>

#include "platform/hotkeys.h"

typedef struct _XDisplay Display;
typedef union _XEvent XEvent;
typedef struct _GSource GSource;

namespace velorin {

class X11Hotkeys final : public GlobalHotkeys {
 public:
  X11Hotkeys() = default;
  ~X11Hotkeys() override;
  X11Hotkeys(const X11Hotkeys&) = delete;
  X11Hotkeys& operator=(const X11Hotkeys&) = delete;

  // Only presses are delivered (a held key repeats as further presses, as the system reports
  // them). The keyboard grab that a press starts is let go at once, so keys sent meanwhile (a
  // copy chord while the hotkey's key is still down) and the key's release reach the focused
  // window. The grabs follow the keyboard map: after a change they move to the keys that carry
  // the combinations now.
  Status<> register_hotkey(const KeyCombo& combo,
                           std::function<void(HotkeyState)> handler) override;
  void unregister_all() override;
  Status<> release_all() override;

  // Waits until the server has sent every key event so far; they are handled at the main loop's
  // next iteration. Main thread.
  void sync();

 private:
  struct Grab {
    KeyCombo combo;
    unsigned keycode = 0;
    unsigned modifiers = 0;
    std::function<void(HotkeyState)> handler;
  };
  Status<> connect();
  void grab_variants(const Grab& grab, bool grab_on);
  void dispatch_events();
  void handle_key(const XEvent& event);
  void follow_keyboard_map();
  friend struct HotkeySource;

  Display* display_ = nullptr;
  GSource* source_ = nullptr;
  int xkb_event_ = -1;
  unsigned num_lock_mask_ = 0;
  std::vector<Grab> grabs_;
};

}  // namespace velorin
