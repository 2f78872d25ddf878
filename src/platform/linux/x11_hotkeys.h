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

// Key auto-repeat without detectable auto-repeat reaches a client as a release and a press with
// the same time stamp; such a release is not a real one.
bool is_repeat_release(const XEvent& release, const XEvent* next);

class X11Hotkeys final : public GlobalHotkeys {
 public:
  X11Hotkeys() = default;
  ~X11Hotkeys() override;
  X11Hotkeys(const X11Hotkeys&) = delete;
  X11Hotkeys& operator=(const X11Hotkeys&) = delete;

  // A held key repeats as further presses (as the system reports them), each delivered as
  // Pressed; the release of the key is delivered once, as Released. From the press to the
  // release the grab holds the whole keyboard (a keyboard's modifiers() tells the key is down).
  // The grabs follow the keyboard map: after a change they move to the keys that carry the
  // combinations now.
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
  // The grab in every lock-key variant, taken or let go.
  void grab_variants(const Grab& grab);
  void ungrab_variants(const Grab& grab);
  void dispatch_events();
  void handle_key(const XEvent& event);
  void follow_keyboard_map();
  void publish_key_codes();
  friend struct HotkeySource;

  Display* display_ = nullptr;
  GSource* source_ = nullptr;
  int xkb_event_ = -1;
  unsigned num_lock_mask_ = 0;
  std::vector<Grab> grabs_;
  // The key code whose press was delivered and whose release is still to come, per grab.
  std::vector<std::pair<unsigned, KeyCombo>> down_;
};

}  // namespace velorin
