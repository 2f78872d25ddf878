#include "platform/linux/x11_keyboard.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef Status  // Xlib's macro would hide the program's Status<>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace velorin::x11 {
namespace {

using namespace std::chrono_literals;

// How long a borrowed key code keeps its letter after the last chord that used it: the focused
// application reads the key's new meaning only when it handles the key, which a busy machine
// delays.
constexpr auto kBorrowHold = 1s;

std::atomic<unsigned> borrowed_code{0};

struct HotkeyKeys {
  std::mutex mutex;
  std::vector<std::pair<const void*, std::vector<unsigned>>> by_owner;
};

HotkeyKeys& hotkey_keys() {
  static HotkeyKeys keys;
  return keys;
}

// The group a key falls in when the keyboard is in `group`: a key with fewer groups brings it
// into range as its own setting says.
int effective_group(XkbDescPtr xkb, KeyCode code, int group) {
  const int groups = XkbKeyNumGroups(xkb, code);
  if (groups <= 0) return -1;
  if (group < groups) return group;
  const unsigned char info = XkbKeyGroupInfo(xkb, code);
  switch (XkbOutOfRangeGroupAction(info)) {
    case XkbRedirectIntoRange: {
      const int target = XkbOutOfRangeGroupNumber(info);
      return target < groups ? target : 0;
    }
    case XkbClampIntoRange:
      return groups - 1;
    default:
      return group % groups;
  }
}

// The level a key of `type` is on while only `mods` are held.
int level_for(const XkbKeyTypeRec& type, unsigned mods) {
  for (int i = 0; i < type.map_count; ++i) {
    const XkbKTMapEntryRec& entry = type.map[i];
    if (entry.active && (mods & type.mods.mask) == entry.mods.mask) return entry.level;
  }
  return 0;
}

// What the key types in `group` with Ctrl held, NoSymbol when nothing.
KeySym symbol_with_ctrl(XkbDescPtr xkb, KeyCode code, int group) {
  const int g = effective_group(xkb, code, group);
  if (g < 0) return NoSymbol;
  const int level = level_for(*XkbKeyKeyType(xkb, code, g), ControlMask);
  if (level >= XkbKeyGroupWidth(xkb, code, g)) return NoSymbol;
  return XkbKeySymEntry(xkb, code, level, g);
}

}  // namespace

struct X11Keyboard::Impl {
  ~Impl() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    wake.notify_all();
    if (giver.joinable()) giver.join();
    give_back();
    if (xkb) XkbFreeKeyboard(xkb, 0, True);
    if (display) XCloseDisplay(display);
  }

  static Bool is_stamp(Display*, XEvent* event, XPointer arg) {
    const auto* impl = reinterpret_cast<const Impl*>(arg);
    return event->type == PropertyNotify && event->xproperty.window == impl->stamp_window &&
           event->xproperty.atom == impl->stamp;
  }

  // The server's time now, read off an empty change to a property of our own window: what the
  // server did before (the keys) is stamped no later. Under the lock.
  KeyTime server_time() {
    XChangeProperty(display, stamp_window, stamp, XA_INTEGER, 8, PropModeAppend, nullptr, 0);
    XEvent event;
    XIfEvent(display, &event, is_stamp, reinterpret_cast<XPointer>(this));
    return static_cast<KeyTime>(event.xproperty.time);
  }

  bool is_down(const char keys[32], const std::vector<KeyCode>& codes) const {
    for (KeyCode code : codes)
      if (keys[code / 8] & (1 << (code % 8))) return true;
    return false;
  }

  // Takes in the server's news of map changes; reads the map again after one. Under the lock.
  bool refresh() {
    XEvent event;
    while (XPending(display) > 0) {
      XNextEvent(display, &event);
      if (event.type == xkb_event || event.type == MappingNotify) stale = true;
    }
    if (!stale && xkb) return true;
    if (xkb) XkbFreeKeyboard(xkb, 0, True);
    xkb = XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
    if (!xkb) return false;
    stale = false;
    // A new map (another layout set meanwhile) may have given the lent key code a meaning of
    // its own: it is no longer this keyboard's to give back.
    if (borrowed != 0 && !carries_borrowed()) forget_borrowed();
    ctrl_keys.clear();
    shift_keys.clear();
    alt_keys.clear();
    super_left_keys.clear();
    super_right_keys.clear();
    for (int code = xkb->min_key_code; code <= xkb->max_key_code; ++code) {
      const auto key = static_cast<KeyCode>(code);
      const int count = XkbKeyNumSyms(xkb, key);
      for (int i = 0; i < count; ++i) {
        switch (XkbKeySymsPtr(xkb, key)[i]) {
          case XK_Control_L:
          case XK_Control_R:
            ctrl_keys.push_back(key);
            break;
          case XK_Shift_L:
          case XK_Shift_R:
            shift_keys.push_back(key);
            break;
          case XK_Alt_L:
          case XK_Alt_R:
            alt_keys.push_back(key);
            break;
          case XK_Super_L:
            super_left_keys.push_back(key);
            break;
          case XK_Super_R:
            super_right_keys.push_back(key);
            break;
          default:
            break;
        }
      }
    }
    return true;
  }

  // The key that types `sym` with Ctrl held in `group`, 0 when none does.
  KeyCode key_for(KeySym sym, int group) const {
    for (int code = xkb->min_key_code; code <= xkb->max_key_code; ++code) {
      const auto key = static_cast<KeyCode>(code);
      if (key != borrowed && symbol_with_ctrl(xkb, key, group) == sym) return key;
    }
    return 0;
  }

  // Binds a key code without symbols to `sym`; 0 when the map has none free.
  KeyCode borrow(KeySym sym) {
    KeyCode code = borrowed;
    for (int c = xkb->max_key_code; c >= xkb->min_key_code && code == 0; --c)
      if (XkbKeyNumGroups(xkb, static_cast<KeyCode>(c)) == 0) code = static_cast<KeyCode>(c);
    if (code == 0) return 0;
    if (code == borrowed && sym == borrowed_sym) return code;
    borrowed = code;
    borrowed_sym = sym;
    borrowed_code.store(code);
    KeySym syms[] = {sym};
    XChangeKeyboardMapping(display, code, 1, syms, 1);
    XSync(display, False);
    stale = true;  // the map now differs from the copy held here
    return code;
  }

  // Whether the lent key code still types the letter it was lent for, and nothing else.
  bool carries_borrowed() const {
    return borrowed >= xkb->min_key_code && borrowed <= xkb->max_key_code &&
           XkbKeyNumSyms(xkb, borrowed) >= 1 && XkbKeySymsPtr(xkb, borrowed)[0] == borrowed_sym &&
           XkbKeyNumGroups(xkb, borrowed) == 1;
  }

  void forget_borrowed() {
    borrowed = 0;
    borrowed_sym = NoSymbol;
    borrowed_code.store(0);
  }

  // Under the lock, or once the giver has ended.
  void give_back() {
    if (borrowed == 0) return;
    if (refresh() && borrowed != 0) {
      KeySym none[] = {NoSymbol};
      XChangeKeyboardMapping(display, borrowed, 1, none, 1);
      XSync(display, False);
      stale = true;
    }
    forget_borrowed();
  }

  void run_giver() {
    std::unique_lock lock(mutex);
    while (!stopping) {
      if (borrowed == 0) {
        wake.wait(lock);
      } else if (wake.wait_until(lock, give_back_at) == std::cv_status::timeout &&
                 std::chrono::steady_clock::now() >= give_back_at) {
        give_back();
      }
    }
  }

  std::mutex mutex;  // one request sequence at a time on the connection
  std::condition_variable wake;
  Display* display = nullptr;
  Window stamp_window = 0;  // unmapped; its property changes tell the server's time
  Atom stamp = 0;
  int xkb_event = 0;
  XkbDescPtr xkb = nullptr;
  bool stale = true;
  KeyCode borrowed = 0;
  KeySym borrowed_sym = NoSymbol;
  std::chrono::steady_clock::time_point give_back_at;
  bool stopping = false;
  std::thread giver;
  // Every key that carries one of the watched symbols in any group and on any level; layouts
  // may put a symbol on more than one key.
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
  int opcode = 0, xkb_error = 0;
  major = XkbMajorVersion;
  minor = XkbMinorVersion;
  if (!XkbQueryExtension(d, &opcode, &impl->xkb_event, &xkb_error, &major, &minor))
    return fail("the X server lacks the XKB extension");
  const unsigned news = XkbNewKeyboardNotifyMask | XkbMapNotifyMask;
  XkbSelectEvents(d, XkbUseCoreKbd, news, news);
  if (!impl->refresh()) return fail("cannot read the keyboard map");
  XSetWindowAttributes attributes{};
  attributes.event_mask = PropertyChangeMask;
  impl->stamp_window = XCreateWindow(d, DefaultRootWindow(d), -1, -1, 1, 1, 0, 0, InputOnly,
                                     CopyFromParent, CWEventMask, &attributes);
  impl->stamp = XInternAtom(d, "VELORIN_KEY_TIME", False);
  Impl* raw = impl.get();
  impl->giver = std::thread([raw] { raw->run_giver(); });
  return std::unique_ptr<X11Keyboard>(new X11Keyboard(std::move(impl)));
}

X11Keyboard::X11Keyboard(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
X11Keyboard::~X11Keyboard() = default;

unsigned X11Keyboard::borrowed_key_code() {
  return borrowed_code.load();
}

void X11Keyboard::set_hotkey_key_codes(const void* owner, std::vector<unsigned> codes) {
  HotkeyKeys& keys = hotkey_keys();
  std::lock_guard lock(keys.mutex);
  std::erase_if(keys.by_owner, [owner](const auto& entry) { return entry.first == owner; });
  if (!codes.empty()) keys.by_owner.emplace_back(owner, std::move(codes));
}

Result<KeyTime> X11Keyboard::send_chord(Chord chord) {
  std::unique_lock lock(impl_->mutex);
  Impl& i = *impl_;
  Display* d = i.display;
  XkbStateRec state{};
  // A round trip: news of a map change made before it has arrived once it returns.
  if (XkbGetState(d, XkbUseCoreKbd, &state) != Success) return fail("cannot read the keyboard");
  if (!i.refresh()) return fail("cannot read the keyboard map");
  const int group = state.group;
  const KeySym letter = chord == Chord::CtrlC ? XK_c : XK_v;
  KeyCode control = i.key_for(XK_Control_L, group);
  if (!control) control = i.key_for(XK_Control_R, group);
  if (!control) return fail("the keyboard map has no Ctrl key");
  KeyCode key = i.key_for(letter, group);
  if (!key) {
    key = i.borrow(letter);
    if (!key) return fail("the keyboard map has no key free for the letter");
    i.give_back_at = std::chrono::steady_clock::now() + kBorrowHold;
  }
  const bool sent = XTestFakeKeyEvent(d, control, True, CurrentTime) &&
                    XTestFakeKeyEvent(d, key, True, CurrentTime) &&
                    XTestFakeKeyEvent(d, key, False, CurrentTime) &&
                    XTestFakeKeyEvent(d, control, False, CurrentTime);
  // A round trip: the keys have reached the server when this returns, so the caller's wait for
  // the copy starts after them, and the time read after them is no earlier than theirs.
  const KeyTime time = i.server_time();
  const bool borrowing = i.borrowed != 0;
  lock.unlock();
  if (borrowing) i.wake.notify_all();
  if (!sent) return fail("the keys could not be sent");
  return time;
}

ModifierState X11Keyboard::modifiers() {
  std::lock_guard lock(impl_->mutex);
  Impl& i = *impl_;
  // After a map change the watched keys may sit elsewhere; with the map unreadable, the keys
  // of the last one read.
  (void)i.refresh();
  char keys[32] = {};
  XQueryKeymap(i.display, keys);
  bool hotkey_key = false;
  {
    HotkeyKeys& grabbed = hotkey_keys();
    std::lock_guard keys_lock(grabbed.mutex);
    for (const auto& [owner, codes] : grabbed.by_owner)
      for (unsigned code : codes)
        hotkey_key = hotkey_key || (code < 256 && (keys[code / 8] & (1 << (code % 8))));
  }
  return ModifierState{i.is_down(keys, i.ctrl_keys),        i.is_down(keys, i.shift_keys),
                       i.is_down(keys, i.alt_keys),         i.is_down(keys, i.super_left_keys),
                       i.is_down(keys, i.super_right_keys), hotkey_key};
}

}  // namespace velorin::x11
