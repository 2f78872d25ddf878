#include "platform/linux/x11_hotkeys.h"

#include "platform/hotkey_text.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/linux/x11_error_trap.h"
#include "platform/linux/x11_include.h"
#include "platform/linux/x11_keyboard.h"

namespace velorin {

struct HotkeySource {
  GSource base;
  X11Hotkeys* owner;

  static gboolean prepare(GSource* source, gint* timeout) {
    *timeout = -1;
    // Events may already sit in Xlib's queue, read there by a round trip, with nothing left on
    // the socket to wake the poll.
    return XPending(reinterpret_cast<HotkeySource*>(source)->owner->display_) > 0;
  }
  static gboolean check(GSource* source) {
    return XPending(reinterpret_cast<HotkeySource*>(source)->owner->display_) > 0;
  }
  static gboolean dispatch(GSource* source, GSourceFunc, gpointer) {
    reinterpret_cast<HotkeySource*>(source)->owner->dispatch_events();
    return G_SOURCE_CONTINUE;
  }
};

namespace {

GSourceFuncs hotkey_source_funcs = {
    HotkeySource::prepare, HotkeySource::check, HotkeySource::dispatch, nullptr, nullptr, nullptr};

constexpr unsigned kComboMask = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

unsigned modifiers_of(const KeyCombo& combo) {
  unsigned mods = 0;
  if (combo.ctrl) mods |= ControlMask;
  if (combo.shift) mods |= ShiftMask;
  if (combo.alt) mods |= Mod1Mask;
  if (combo.super) mods |= Mod4Mask;
  return mods;
}

KeySym keysym_of(const Key& key) {
  switch (key.kind) {
    case KeyKind::Digit:
      return key.index <= 9 ? XK_0 + key.index : NoSymbol;
    case KeyKind::Letter:
      return key.index <= 25 ? XK_a + key.index : NoSymbol;
    case KeyKind::Space:
      return XK_space;
    case KeyKind::Function:
      return key.index >= 1 && key.index <= 24 ? XK_F1 + (key.index - 1) : NoSymbol;
  }
  return NoSymbol;
}

// The XKB name of the physical key that carries a key on the US layout: what a hotkey means when
// the active layout gives that key another symbol (Cyrillic letters, F13 as XF86Tools).
std::string physical_key_name(const Key& key) {
  static const char* const kLetters[26] = {"AC01", "AB05", "AB03", "AC03", "AD03", "AC04", "AC05",
                                           "AC06", "AD08", "AC07", "AC08", "AC09", "AB07", "AB06",
                                           "AD09", "AD10", "AD01", "AD04", "AC02", "AD05", "AD07",
                                           "AB04", "AD02", "AB02", "AD06", "AB01"};
  switch (key.kind) {
    case KeyKind::Digit:
      return key.index == 0 ? "AE10" : "AE0" + std::to_string(key.index);
    case KeyKind::Letter:
      return key.index < 26 ? kLetters[key.index] : "";
    case KeyKind::Space:
      return "SPCE";
    case KeyKind::Function:
      return "FK" + std::string(key.index < 10 ? "0" : "") + std::to_string(key.index);
  }
  return "";
}

KeyCode keycode_by_name(Display* display, const std::string& wanted) {
  XkbDescPtr desc = XkbGetMap(display, 0, XkbUseCoreKbd);
  if (!desc) return 0;
  KeyCode code = 0;
  if (XkbGetNames(display, XkbKeyNamesMask, desc) == Success && desc->names && desc->names->keys)
    for (int kc = desc->min_key_code; kc <= desc->max_key_code && code == 0; ++kc) {
      const char* name = desc->names->keys[kc].name;
      if (std::string(name, strnlen(name, XkbKeyNameLength)) == wanted)
        code = static_cast<KeyCode>(kc);
    }
  XkbFreeKeyboard(desc, 0, True);
  return code;
}

// The key's own symbol where the layout has it, else its physical key. A key code that a chord
// of this program has bound to a letter for a moment is no key of the layout.
KeyCode keycode_of(Display* display, const Key& key) {
  KeySym sym = keysym_of(key);
  if (sym == NoSymbol) return 0;
  const KeyCode code = XKeysymToKeycode(display, sym);
  if (code != 0 && code != x11::X11Keyboard::borrowed_key_code()) return code;
  const std::string name = physical_key_name(key);
  return name.empty() ? 0 : keycode_by_name(display, name);
}

// The modifier bit that Num_Lock sets on this server (Mod2 nearly everywhere).
unsigned num_lock_mask(Display* display) {
  unsigned mask = Mod2Mask;
  KeyCode num_lock = XKeysymToKeycode(display, XK_Num_Lock);
  XModifierKeymap* map = XGetModifierMapping(display);
  if (!map || num_lock == 0) {
    if (map) XFreeModifiermap(map);
    return mask;
  }
  for (int mod = 0; mod < 8; ++mod)
    for (int k = 0; k < map->max_keypermod; ++k)
      if (map->modifiermap[mod * map->max_keypermod + k] == num_lock) mask = 1u << mod;
  XFreeModifiermap(map);
  return mask;
}

}  // namespace

bool is_repeat_release(const XEvent& release, const XEvent* next) {
  return release.type == KeyRelease && next && next->type == KeyPress &&
         next->xkey.keycode == release.xkey.keycode && next->xkey.time == release.xkey.time;
}

X11Hotkeys::~X11Hotkeys() {
  if (!display_) return;
  unregister_all();
  if (source_) {
    g_source_destroy(source_);
    g_source_unref(source_);
  }
  XCloseDisplay(display_);
}

Status<> X11Hotkeys::connect() {
  if (display_) return ok();
  // A connection of our own: grabs and their events stay apart from the toolkit's.
  display_ = XOpenDisplay(nullptr);
  if (!display_) return fail("global hotkeys need an X11 session (no X display could be opened)");
  Bool detectable = False;
  // Held keys then repeat as presses alone, without a release in between.
  XkbSetDetectableAutoRepeat(display_, True, &detectable);
  // News of every change of the keyboard map, as XKB tells it (a new layout, a remapped key).
  int opcode = 0, error_base = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
  if (XkbQueryExtension(display_, &opcode, &xkb_event_, &error_base, &major, &minor)) {
    const unsigned news = XkbNewKeyboardNotifyMask | XkbMapNotifyMask;
    XkbSelectEvents(display_, XkbUseCoreKbd, news, news);
  }
  num_lock_mask_ = num_lock_mask(display_);
  source_ = g_source_new(&hotkey_source_funcs, sizeof(HotkeySource));
  reinterpret_cast<HotkeySource*>(source_)->owner = this;
  g_source_add_unix_fd(source_, ConnectionNumber(display_), G_IO_IN);
  g_source_attach(source_, g_main_context_default());
  return ok();
}

namespace {

// The grab matches modifiers exactly: without these variants the hotkey would stop working while
// NumLock or CapsLock is on.
std::array<unsigned, 4> lock_variants(unsigned num_lock_mask) {
  return {0, num_lock_mask, LockMask, num_lock_mask | LockMask};
}

}  // namespace

void X11Hotkeys::grab_variants(const Grab& grab) {
  if (grab.keycode == 0) return;  // a combination without a key on the current map
  const Window root = DefaultRootWindow(display_);
  for (unsigned lock : lock_variants(num_lock_mask_))
    XGrabKey(display_, static_cast<int>(grab.keycode), grab.modifiers | lock, root, False,
             GrabModeAsync, GrabModeAsync);
}

void X11Hotkeys::ungrab_variants(const Grab& grab) {
  if (grab.keycode == 0) return;
  const Window root = DefaultRootWindow(display_);
  for (unsigned lock : lock_variants(num_lock_mask_))
    XUngrabKey(display_, static_cast<int>(grab.keycode), grab.modifiers | lock, root);
}

Status<> X11Hotkeys::register_hotkey(const KeyCombo& combo,
                                     std::function<void(HotkeyState)> handler) {
  const std::string name = format_hotkey(combo);
  for (const Grab& g : grabs_)
    if (g.combo == combo) return fail("the hotkey " + name + " is already registered");
  if (auto connected = connect(); !connected) return connected;

  KeyCode keycode = keycode_of(display_, combo.key);
  if (keycode == 0) return fail("the key of " + name + " is not on this keyboard");

  Grab grab{combo, keycode, modifiers_of(combo), std::move(handler)};
  int error = 0;
  {
    X11ErrorTrap trap(display_);
    grab_variants(grab);
    error = trap.sync();
    if (error != 0) ungrab_variants(grab);
  }
  if (error == BadAccess) return fail(std::string(kHotkeyHeldElsewhere) + name);
  if (error != 0) return fail("the hotkey " + name + " could not be registered");
  grabs_.push_back(std::move(grab));
  publish_key_codes();
  return ok();
}

void X11Hotkeys::unregister_all() {
  if (!display_) return;
  {
    X11ErrorTrap trap(display_);
    for (const Grab& g : grabs_) ungrab_variants(g);
  }
  grabs_.clear();
  down_.clear();
  publish_key_codes();
}

Status<> X11Hotkeys::release_all() {
  if (!display_) return ok();
  int error = 0;
  {
    X11ErrorTrap trap(display_);
    for (const Grab& g : grabs_) ungrab_variants(g);
    // The server has carried out every ungrab once this returns.
    error = trap.sync();
  }
  grabs_.clear();
  down_.clear();
  publish_key_codes();
  if (error != 0) return fail("the X server refused to let go of a hotkey");
  return ok();
}

void X11Hotkeys::sync() {
  if (display_) XSync(display_, False);
}

void X11Hotkeys::publish_key_codes() {
  std::vector<unsigned> codes;
  for (const Grab& g : grabs_)
    if (g.keycode != 0) codes.push_back(g.keycode);
  x11::X11Keyboard::set_hotkey_key_codes(this, std::move(codes));
}

void X11Hotkeys::follow_keyboard_map() {
  const unsigned mask = num_lock_mask(display_);
  std::vector<unsigned> codes;
  bool moved = mask != num_lock_mask_;
  for (const Grab& g : grabs_) {
    codes.push_back(keycode_of(display_, g.combo.key));
    moved = moved || codes.back() != g.keycode;
  }
  if (!moved) return;
  X11ErrorTrap trap(display_);
  for (const Grab& g : grabs_) ungrab_variants(g);
  trap.sync();
  num_lock_mask_ = mask;
  for (size_t i = 0; i < grabs_.size(); ++i) {
    Grab& g = grabs_[i];
    g.keycode = codes[i];
    trap.clear();
    grab_variants(g);
    // Another program holding the combination on its new key: it stays without a key until
    // the next change or registration.
    if (trap.sync() != 0) {
      ungrab_variants(g);
      g.keycode = 0;
    }
  }
  publish_key_codes();
}

void X11Hotkeys::dispatch_events() {
  bool map_changed = false;
  while (XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    if (event.type == MappingNotify) {
      XRefreshKeyboardMapping(&event.xmapping);
      map_changed = map_changed || event.xmapping.request != MappingPointer;
      continue;
    }
    if (event.type == xkb_event_) {
      map_changed = true;
      continue;
    }
    if (event.type != KeyPress && event.type != KeyRelease) continue;
    if (event.type == KeyRelease && XEventsQueued(display_, QueuedAfterReading) > 0) {
      XEvent next;
      XPeekEvent(display_, &next);
      if (is_repeat_release(event, &next)) continue;
    }
    handle_key(event);
  }
  if (map_changed) follow_keyboard_map();
}

void X11Hotkeys::handle_key(const XEvent& event) {
  const unsigned keycode = event.xkey.keycode;
  std::function<void(HotkeyState)> handler;
  HotkeyState state = HotkeyState::Pressed;
  if (event.type == KeyPress) {
    const unsigned mods = event.xkey.state & kComboMask;
    auto grab = std::find_if(grabs_.begin(), grabs_.end(), [&](const Grab& g) {
      return g.keycode == keycode && g.modifiers == mods;
    });
    if (grab == grabs_.end()) return;
    handler = grab->handler;
    auto down =
        std::find_if(down_.begin(), down_.end(), [&](const auto& d) { return d.first == keycode; });
    if (down == down_.end()) down_.emplace_back(keycode, grab->combo);
  } else {
    // The release belongs to the combination whose press was delivered, whatever modifiers are
    // still held when the key comes up.
    auto down =
        std::find_if(down_.begin(), down_.end(), [&](const auto& d) { return d.first == keycode; });
    if (down == down_.end()) return;
    KeyCombo combo = down->second;
    down_.erase(down);
    auto grab =
        std::find_if(grabs_.begin(), grabs_.end(), [&](const Grab& g) { return g.combo == combo; });
    if (grab == grabs_.end()) return;
    handler = grab->handler;
    state = HotkeyState::Released;
  }
  // A copy: the handler may unregister every hotkey.
  if (handler) handler(state);
}

}  // namespace velorin
