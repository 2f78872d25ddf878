#include "platform/linux/x11_keyboard.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef Status  // Xlib's macro would hide the program's Status<>

#include <mutex>
#include <vector>

namespace velorin::x11 {

struct X11Keyboard::Impl {
  ~Impl() {
    if (display) XCloseDisplay(display);
  }

  bool is_down(const char keys[32], const std::vector<KeyCode>& codes) const {
    for (KeyCode code : codes)
      if (keys[code / 8] & (1 << (code % 8))) return true;
    return false;
  }

  std::mutex mutex;  // one request sequence at a time on the connection
  Display* display = nullptr;
  KeyCode control = 0;
  KeyCode c_key = 0;
  KeyCode v_key = 0;
  // Every key that carries one of the watched symbols on any level; layouts may put a symbol on
  // more than one key.
  std::vector<KeyCode> ctrl_keys, shift_keys, alt_keys, super_left_keys, super_right_keys;
};

Result<std::unique_ptr<X11Keyboard>> X11Keyboard::open(const std::string& display_name) {
  auto impl = std::make_unique<Impl>();
  impl->display = XOpenDisplay(display_name.empty() ? nullptr : display_name.c_str());
  if (!impl->display) return fail("cannot open the X display");
  Display* d = impl->display;
  int event_base, error_base, major, minor;
  if (!XTestQueryExtension(d, &event_base, &error_base, &major, &minor))
    return fail("the X server lacks the XTest extension");

  impl->control = XKeysymToKeycode(d, XK_Control_L);
  impl->c_key = XKeysymToKeycode(d, XK_c);
  impl->v_key = XKeysymToKeycode(d, XK_v);
  if (!impl->control || !impl->c_key || !impl->v_key)
    return fail("the keyboard map has no Ctrl, C or V key");

  int min_code = 0, max_code = 0, per_code = 0;
  XDisplayKeycodes(d, &min_code, &max_code);
  KeySym* map =
      XGetKeyboardMapping(d, static_cast<KeyCode>(min_code), max_code - min_code + 1, &per_code);
  if (!map) return fail("cannot read the keyboard map");
  for (int code = min_code; code <= max_code; ++code) {
    for (int level = 0; level < per_code; ++level) {
      const KeySym sym = map[(code - min_code) * per_code + level];
      const auto key = static_cast<KeyCode>(code);
      switch (sym) {
        case XK_Control_L:
        case XK_Control_R:
          impl->ctrl_keys.push_back(key);
          break;
        case XK_Shift_L:
        case XK_Shift_R:
          impl->shift_keys.push_back(key);
          break;
        case XK_Alt_L:
        case XK_Alt_R:
          impl->alt_keys.push_back(key);
          break;
        case XK_Super_L:
          impl->super_left_keys.push_back(key);
          break;
        case XK_Super_R:
          impl->super_right_keys.push_back(key);
          break;
        default:
          break;
      }
    }
  }
  XFree(map);
  return std::unique_ptr<X11Keyboard>(new X11Keyboard(std::move(impl)));
}

X11Keyboard::X11Keyboard(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
X11Keyboard::~X11Keyboard() = default;

Status<> X11Keyboard::send_chord(Chord chord) {
  std::lock_guard lock(impl_->mutex);
  Display* d = impl_->display;
  const KeyCode key = chord == Chord::CtrlC ? impl_->c_key : impl_->v_key;
  const bool sent = XTestFakeKeyEvent(d, impl_->control, True, CurrentTime) &&
                    XTestFakeKeyEvent(d, key, True, CurrentTime) &&
                    XTestFakeKeyEvent(d, key, False, CurrentTime) &&
                    XTestFakeKeyEvent(d, impl_->control, False, CurrentTime);
  // A round trip rather than a flush: the keys have reached the server when this returns, so
  // the caller's wait for the copy starts after them.
  XSync(d, False);
  if (!sent) return fail("the keys could not be sent");
  return ok();
}

ModifierState X11Keyboard::modifiers() {
  std::lock_guard lock(impl_->mutex);
  char keys[32] = {};
  XQueryKeymap(impl_->display, keys);
  const Impl& i = *impl_;
  return ModifierState{i.is_down(keys, i.ctrl_keys), i.is_down(keys, i.shift_keys),
                       i.is_down(keys, i.alt_keys), i.is_down(keys, i.super_left_keys),
                       i.is_down(keys, i.super_right_keys)};
}

}  // namespace velorin::x11
