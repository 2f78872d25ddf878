/*
 * Presses key combinations on a real X server and checks what an X11Hotkeys object reports for
 * them. The presses come from xdotool or from XTest on a second connection. A test must then call
 * sync() and pump_pending() before the handlers have run, and it compares the states they stored
 * in a vector. Second connections also play the other program that holds a combination or wants to
 * take it over. The last two tests need no server: one removes DISPLAY, the other feeds hand-made
 * events to is_repeat_release().
 */
#include "platform/linux/x11_hotkeys.h"
#include "platform/linux/x11_keyboard.h"

#include <gtest/gtest.h>

#include <X11/extensions/XTest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/linux/x11_error_trap.h"
#include "support/x11_fixture.h"

namespace velorin {
namespace {

using testing::pump_pending;
using testing::xdotool;

Key digit(uint8_t d) {
  return Key{KeyKind::Digit, d};
}

class X11HotkeysTest : public ::testing::Test {
 protected:
  // A skip or a fatal failure here keeps the test body from running, so the tests can rely on a
  // display and on xdotool.
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
    ASSERT_TRUE(testing::have_program("xdotool")) << "xdotool is not installed";
  }
  // Presses with xdotool, then hands every event the server sent to the hotkey handlers.
  void press(const std::string& keys) {
    // A fatal failure in a helper leaves only the helper; the test that called it goes on.
    ASSERT_TRUE(xdotool("key " + keys));
    hotkeys.sync();
    pump_pending();
  }
  // One press of a lock key flips it, so the same call switches the locks on and later off again.
  // The empty string stands for no lock key and sends nothing.
  void toggle(const std::string& locks) {
    if (locks.empty()) return;
    ASSERT_TRUE(xdotool("key " + locks));
  }
  // The handler keeps a reference to the vector, which must live for as long as the hotkey can
  // still be delivered.
  std::function<void(HotkeyState)> recorder(std::vector<HotkeyState>& into) {
    return [&into](HotkeyState s) { into.push_back(s); };
  }

  X11Hotkeys hotkeys;
};

TEST_F(X11HotkeysTest, EachPressCallsTheHandlerOnceWhateverTheLockKeys) {
  std::vector<HotkeyState> events;
  // Registered once, with no lock key on; the cases below must work without registering again.
  ASSERT_TRUE(hotkeys.register_hotkey(KeyCombo{.ctrl = true, .shift = true, .key = digit(1)},
                                      recorder(events)));

  struct Case {
    const char* locks;  // toggled on before the press and off after it
  };
  // The locks count as modifiers to the X server, so a grab for Ctrl+Shift alone would miss a
  // press made with Num Lock or Caps Lock on.
  const Case cases[] = {{""}, {"Num_Lock"}, {"Caps_Lock"}, {"Num_Lock Caps_Lock"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locks);
    events.clear();
    toggle(c.locks);
    // Pressed twice, so that a hotkey that stays stuck after its first release shows up. Each
    // xdotool press is a key down and a key up, which makes four states in all.
    press("ctrl+shift+1");
    press("ctrl+shift+1");
    toggle(c.locks);
    EXPECT_EQ(events, (std::vector<HotkeyState>{HotkeyState::Pressed, HotkeyState::Released,
                                                HotkeyState::Pressed, HotkeyState::Released}));
  }
}

TEST_F(X11HotkeysTest, OnlyTheExactModifiersMatch) {
  std::vector<HotkeyState> events;
  ASSERT_TRUE(hotkeys.register_hotkey(KeyCombo{.ctrl = true, .shift = true, .key = digit(3)},
                                      recorder(events)));
  // One modifier missing, one too many, and none at all: each is a different combination from
  // Ctrl+Shift+3.
  press("ctrl+3");
  press("ctrl+shift+alt+3");
  press("3");
  EXPECT_TRUE(events.empty());
}

TEST_F(X11HotkeysTest, EveryKindOfKeyRegistersAndFires) {
  struct Case {
    KeyCombo combo;
    const char* keys;
  };
  // Letters count from 0 at A, so 10 is K, while function keys and digits carry their own number:
  // 9 is F9 and 0 is the digit 0.
  const Case cases[] = {
      {KeyCombo{.ctrl = true, .alt = true, .key = Key{KeyKind::Space, 0}}, "ctrl+alt+space"},
      {KeyCombo{.super = true, .key = Key{KeyKind::Function, 9}}, "super+F9"},
      {KeyCombo{.shift = true, .alt = true, .key = Key{KeyKind::Letter, 10}}, "alt+shift+k"},
      {KeyCombo{.ctrl = true, .shift = true, .key = digit(0)}, "ctrl+shift+0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    std::vector<HotkeyState> events;
    ASSERT_TRUE(hotkeys.register_hotkey(c.combo, recorder(events)));
    press(c.keys);
    EXPECT_EQ(events, (std::vector<HotkeyState>{HotkeyState::Pressed, HotkeyState::Released}));
    // Must come before the end of the pass, because the handler refers to the vector of this pass.
    hotkeys.unregister_all();
  }
}

// The key code of a physical key, by its XKB name.
KeyCode key_named(Display* d, const std::string& name) {
  // No part of the map is asked for, as only the key code range and the names are needed;
  // XkbGetNames() adds the names to the same description.
  XkbDescPtr desc = XkbGetMap(d, 0, XkbUseCoreKbd);
  // X key codes start at 8, so 0 can stand for a name that was not found.
  KeyCode code = 0;
  // XKB key names are four bytes with no terminator when all four are used, as in FK13, so the
  // length is capped at 4 when they are compared.
  if (desc && XkbGetNames(d, XkbKeyNamesMask, desc) == Success)
    for (int kc = desc->min_key_code; kc <= desc->max_key_code; ++kc)
      if (std::string(desc->names->keys[kc].name, strnlen(desc->names->keys[kc].name, 4)) == name)
        code = static_cast<KeyCode>(kc);
  if (desc) XkbFreeKeyboard(desc, 0, True);
  return code;
}

// Presses the key codes in order and lets them go in reverse, through XTest.
void press_keycodes(Display* d, const std::vector<KeyCode>& codes) {
  // The modifiers have to come first in the list: they must be down when the last key goes down,
  // and they stay down until it is up again.
  for (KeyCode c : codes) XTestFakeKeyEvent(d, c, True, CurrentTime);
  for (auto c = codes.rbegin(); c != codes.rend(); ++c)
    XTestFakeKeyEvent(d, *c, False, CurrentTime);
  // Waits until the server has handled the fake keys, so that their events exist before the caller
  // syncs the hotkeys' own connection.
  XSync(d, False);
}

// Usual layouts give the keys F13-F24 other symbols (F13 is XF86Tools): the physical key counts.
TEST_F(X11HotkeysTest, FunctionKeysBeyondF12AreThePhysicalKeys) {
  testing::TestDisplay test;
  Display* d = test.get();
  // The first and the last key of the range; 13 gives the key name FK13 and 24 gives FK24.
  for (uint8_t f : {13, 24}) {
    SCOPED_TRACE(f);
    const KeyCode code = key_named(d, "FK" + std::to_string(f));
    ASSERT_NE(code, 0);
    std::vector<HotkeyState> events;
    ASSERT_TRUE(hotkeys.register_hotkey(KeyCombo{.ctrl = true, .key = Key{KeyKind::Function, f}},
                                        recorder(events)));
    press_keycodes(d, {XKeysymToKeycode(d, XK_Control_L), code});
    hotkeys.sync();
    pump_pending();
    EXPECT_EQ(events, (std::vector<HotkeyState>{HotkeyState::Pressed, HotkeyState::Released}));
    hotkeys.unregister_all();
  }
}

// A layout without Latin letters: the letter is the key where the US layout has it.
TEST_F(X11HotkeysTest, LettersOfANonLatinLayoutAreTheirPhysicalKeys) {
  ASSERT_TRUE(testing::have_program("setxkbmap"));
  ASSERT_EQ(std::system("setxkbmap ru"), 0);
  // The layout belongs to the whole server and would reach later tests. The destructor puts it
  // back even when an assertion leaves the test early.
  struct Restore {
    ~Restore() { (void)std::system("setxkbmap us"); }
  } restore;
  // Opened after the layout change, so that its key lookups use the new map.
  testing::TestDisplay test;
  Display* d = test.get();
  // A symbol that no key carries gives key code 0. This shows that K cannot be found by its symbol
  // here, which is the situation under test.
  ASSERT_EQ(XKeysymToKeycode(d, XK_k), 0) << "the layout still has Latin letters";

  std::vector<HotkeyState> events;
  ASSERT_TRUE(hotkeys.register_hotkey(
      KeyCombo{.ctrl = true, .alt = true, .key = Key{KeyKind::Letter, 10}}, recorder(events)));
  // AC08 is the eighth letter key of the home row, counted from A: K on the US layout.
  press_keycodes(
      d, {XKeysymToKeycode(d, XK_Control_L), XKeysymToKeycode(d, XK_Alt_L), key_named(d, "AC08")});
  hotkeys.sync();
  pump_pending();
  EXPECT_EQ(events, (std::vector<HotkeyState>{HotkeyState::Pressed, HotkeyState::Released}));
}

// From the press to the release the grab holds the whole keyboard, so whoever sends keys must
// wait for the hotkey's key as for the modifiers: the keyboard tells it is down.
TEST_F(X11HotkeysTest, TheKeyboardTellsWhileTheKeyOfAHotkeyIsDown) {
  auto keyboard = x11::X11Keyboard::open();
  ASSERT_TRUE(keyboard) << keyboard.error();
  testing::TestDisplay test;
  Display* d = test.get();
  std::vector<HotkeyState> events;
  ASSERT_TRUE(hotkeys.register_hotkey(KeyCombo{.ctrl = true, .shift = true, .key = digit(1)},
                                      recorder(events)));
  const KeyCode ctrl = XKeysymToKeycode(d, XK_Control_L), shift = XKeysymToKeycode(d, XK_Shift_L);
  const KeyCode one = XKeysymToKeycode(d, XK_1), two = XKeysymToKeycode(d, XK_2);
  // Presses or releases the keys in the order given and returns once the server has done so, so a
  // following modifiers() call sees the new state.
  auto hold = [&](std::vector<KeyCode> keys, bool down) {
    for (KeyCode k : keys) XTestFakeKeyEvent(d, k, down, CurrentTime);
    XSync(d, False);
  };
  hold({ctrl, shift, one}, true);
  hold({shift, ctrl}, false);  // the modifiers up first, the digit still down
  // Asked before any hotkey event is pumped: the answer must not depend on the handler having run.
  // The digit alone is enough to make any() true, although both modifiers are up.
  ModifierState held = (*keyboard)->modifiers();
  EXPECT_TRUE(held.hotkey_key);
  EXPECT_FALSE(held.ctrl || held.shift);
  EXPECT_TRUE(held.any());
  hold({one}, false);
  EXPECT_FALSE((*keyboard)->modifiers().any());

  // An ordinary key held down must not count, or a sender would wait for every key the user types.
  hold({two}, true);  // a digit of no hotkey
  EXPECT_FALSE((*keyboard)->modifiers().hotkey_key);
  hold({two}, false);

  hotkeys.unregister_all();  // the key is no hotkey's any more
  hold({one}, true);
  EXPECT_FALSE((*keyboard)->modifiers().hotkey_key);
  hold({one}, false);
  // Hands out what is still queued while the vector the handler refers to exists.
  hotkeys.sync();
  pump_pending();
}

// The keyboard map changes while the hotkeys are registered: a letter moves with its layout.
TEST_F(X11HotkeysTest, GrabsFollowTheKeyboardMapWhenItChanges) {
  ASSERT_TRUE(testing::have_program("setxkbmap"));
  struct Restore {
    ~Restore() { (void)std::system("setxkbmap us"); }
  } restore;
  testing::TestDisplay test;
  Display* d = test.get();
  // AC07 is the key of J on the US layout. The name belongs to the position, so this key code
  // stays the same key after the layout changes.
  const KeyCode us_j = key_named(d, "AC07");
  std::vector<HotkeyState> events;
  ASSERT_TRUE(hotkeys.register_hotkey(
      KeyCombo{.ctrl = true, .alt = true, .key = Key{KeyKind::Letter, 9}}, recorder(events)));
  ASSERT_EQ(std::system("setxkbmap -layout us -variant dvorak"), 0);
  // The hotkeys learn of the new map from an event, so they can move their grabs only once it has
  // been pumped.
  hotkeys.sync();
  pump_pending();
  // Reads in what the server sent this connection about the new map; without it the lookup of J
  // could still answer from the old one.
  XSync(d, False);
  const KeyCode dvorak_j = XKeysymToKeycode(d, XK_j);
  ASSERT_NE(dvorak_j, 0);
  ASSERT_NE(dvorak_j, us_j) << "the layout did not change";

  const KeyCode ctrl = XKeysymToKeycode(d, XK_Control_L), alt = XKeysymToKeycode(d, XK_Alt_L);
  // The old key goes first, while the vector is still empty, so any entry would have to come from
  // a grab left behind.
  press_keycodes(d, {ctrl, alt, us_j});  // h on this layout
  hotkeys.sync();
  pump_pending();
  EXPECT_TRUE(events.empty()) << "the hotkey stayed on the key it had before";
  press_keycodes(d, {ctrl, alt, dvorak_j});
  hotkeys.sync();
  pump_pending();
  EXPECT_EQ(events, (std::vector<HotkeyState>{HotkeyState::Pressed, HotkeyState::Released}));

  // And back, once more.
  ASSERT_EQ(std::system("setxkbmap us"), 0);
  hotkeys.sync();
  pump_pending();
  // The states from the Dvorak press are still in the vector and would spoil the comparison below.
  events.clear();
  press_keycodes(d, {ctrl, alt, us_j});
  hotkeys.sync();
  pump_pending();
  EXPECT_EQ(events, (std::vector<HotkeyState>{HotkeyState::Pressed, HotkeyState::Released}));
}

TEST_F(X11HotkeysTest, CombinationHeldByAnotherClientIsReportedAndLeavesNothingGrabbed) {
  testing::TestDisplay other;
  Display* d = other.get();
  const KeyCode two = XKeysymToKeycode(d, XK_2);
  // Takes only the variant without lock keys, so the registration meets a refusal for one variant
  // while others are free.
  XGrabKey(d, two, ControlMask | ShiftMask, other.root(), False, GrabModeAsync, GrabModeAsync);
  // The grab must be in force on the server before the hotkeys ask for the same combination on
  // their own connection.
  XSync(d, False);

  std::vector<HotkeyState> events;
  const KeyCombo ctrl_shift_2 = KeyCombo{.ctrl = true, .shift = true, .key = digit(2)};
  auto result = hotkeys.register_hotkey(ctrl_shift_2, recorder(events));
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("Ctrl+Shift+2"), std::string::npos) << result.error();
  EXPECT_NE(result.error().find("another program"), std::string::npos) << result.error();

  // The variants that did succeed were let go again, so the other client's NumLock variant
  // grab goes through.
  {
    // A refused XGrabKey() reports nothing by itself: the server sends a BadAccess error later.
    // The trap collects it, and 0 from sync() means the grab was granted.
    X11ErrorTrap trap(d);
    XGrabKey(d, two, ControlMask | ShiftMask | Mod2Mask, other.root(), False, GrabModeAsync,
             GrabModeAsync);
    EXPECT_EQ(trap.sync(), 0);
  }
  // Drops both grabs of the other client at once, whatever their modifiers.
  XUngrabKey(d, AnyKey, AnyModifier, other.root());
  XSync(d, False);
  // The same combination now goes through, so the failed attempt left no record that would make it
  // count as already registered.
  EXPECT_TRUE(hotkeys.register_hotkey(ctrl_shift_2, recorder(events)));
  press("ctrl+shift+2");
  EXPECT_EQ(events.size(), 2u);
}

TEST_F(X11HotkeysTest, SecondRegistrationOfTheSameCombinationFailsAndKeepsTheFirst) {
  std::vector<HotkeyState> first, second;
  const KeyCombo c = KeyCombo{.ctrl = true, .alt = true, .key = digit(4)};
  ASSERT_TRUE(hotkeys.register_hotkey(c, recorder(first)));
  // The refusal has a text of its own here, different from the one for a combination held by
  // another program.
  auto again = hotkeys.register_hotkey(c, recorder(second));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "the hotkey Ctrl+Alt+4 is already registered");
  // One press gives two states, Pressed and Released, and both must go to the first handler.
  press("ctrl+alt+4");
  EXPECT_EQ(first.size(), 2u);
  EXPECT_TRUE(second.empty());
}

TEST_F(X11HotkeysTest, UnregisterAllStopsDeliveryAndReleasesTheGrabs) {
  std::vector<HotkeyState> events;
  ASSERT_TRUE(hotkeys.register_hotkey(KeyCombo{.ctrl = true, .shift = true, .key = digit(5)},
                                      recorder(events)));
  hotkeys.unregister_all();
  press("ctrl+shift+5");
  EXPECT_TRUE(events.empty());

  testing::TestDisplay other;
  X11ErrorTrap trap(other.get());
  // Delivery could stop while the grab stayed on the server, so a second client tries to take the
  // combination.
  XGrabKey(other.get(), XKeysymToKeycode(other.get(), XK_5), ControlMask | ShiftMask, other.root(),
           False, GrabModeAsync, GrabModeAsync);
  EXPECT_EQ(trap.sync(), 0) << "the combination is still grabbed";
}

// An update gives its new build the combinations: once release_all() returned, another client
// gets them at once, and a later registration of this one is refused as held elsewhere.
TEST_F(X11HotkeysTest, ReleaseAllLetsAnotherClientTakeTheCombinationsAtOnce) {
  std::vector<HotkeyState> events;
  const KeyCombo c = KeyCombo{.ctrl = true, .shift = true, .key = digit(7)};
  ASSERT_TRUE(hotkeys.register_hotkey(c, recorder(events)));
  // Nothing is synced or pumped between this and the other client's grab: the combination has to
  // be free on the server by the time the call returns.
  ASSERT_TRUE(hotkeys.release_all());

  testing::TestDisplay other;
  const KeyCode seven = XKeysymToKeycode(other.get(), XK_7);
  {
    X11ErrorTrap trap(other.get());
    XGrabKey(other.get(), seven, ControlMask | ShiftMask, other.root(), False, GrabModeAsync,
             GrabModeAsync);
    EXPECT_EQ(trap.sync(), 0) << "the combination is still grabbed";
  }
  auto again = hotkeys.register_hotkey(c, recorder(events));
  ASSERT_FALSE(again);
  EXPECT_TRUE(is_held_elsewhere(again.error())) << again.error();
  // An ungrab has to name the same key and modifiers as the grab it ends.
  XUngrabKey(other.get(), seven, ControlMask | ShiftMask, other.root());
  XSync(other.get(), False);
  EXPECT_TRUE(hotkeys.register_hotkey(c, recorder(events)));
}

TEST_F(X11HotkeysTest, HandlerMayUnregisterEverythingWhileBeingCalled) {
  int calls = 0;
  ASSERT_TRUE(hotkeys.register_hotkey(KeyCombo{.ctrl = true, .shift = true, .key = digit(6)},
                                      [&](HotkeyState) {
                                        // Counts first, because unregister_all() drops the
                                        // registration this handler belongs to; nothing captured
                                        // is used after it.
                                        ++calls;
                                        hotkeys.unregister_all();
                                      }));
  press("ctrl+shift+6");
  press("ctrl+shift+6");
  // The first Pressed makes the only call. Its release and the whole second press find no hotkey
  // left.
  EXPECT_EQ(calls, 1);
}

// Stands outside the fixture, which would skip it on a machine without a display.
TEST(X11HotkeysNoDisplay, RegistrationFailsWithItsOwnText) {
  const char* display = std::getenv("DISPLAY");
  // Copied, because the pointer from getenv() need not stay valid once the variable is removed.
  std::string saved = display ? display : "";
  unsetenv("DISPLAY");
  {
    X11Hotkeys hotkeys;
    auto result = hotkeys.register_hotkey(KeyCombo{true, false, false, false, {}}, nullptr);
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find("X11 session"), std::string::npos);
    // Must also work on an object that never got a connection.
    hotkeys.unregister_all();
  }
  // Set again only if it was set before, since an empty DISPLAY is not the same as none.
  if (display) setenv("DISPLAY", saved.c_str(), 1);
}

TEST(X11HotkeyRepeat, ReleaseFollowedByPressAtTheSameTimeIsARepeat) {
  // All fields but these three stay zero; the cases differ in nothing else.
  auto key = [](int type, unsigned keycode, Time time) {
    XEvent e{};
    e.type = type;
    e.xkey.keycode = keycode;
    e.xkey.time = time;
    return e;
  };
  // Each case pairs this release of key 10 at time 500 with a following event. Only a press of key
  // 10 at exactly 500 makes it a repeat; one millisecond later it is a new press.
  const XEvent release = key(KeyRelease, 10, 500);
  struct Case {
    std::optional<XEvent> next;
    bool repeat;
  };
  const Case cases[] = {
      {key(KeyPress, 10, 500), true},                            // auto-repeat
      {key(KeyPress, 10, 501), false},                           // the key pressed again
      {key(KeyPress, 11, 500), false},                           // another key
      {key(KeyRelease, 10, 500), false}, {std::nullopt, false},  // nothing queued yet
  };
  for (const Case& c : cases)
    EXPECT_EQ(is_repeat_release(release, c.next ? &*c.next : nullptr), c.repeat);
  // The first event has to be a release: two presses with equal key and time are no repeat.
  const XEvent press = key(KeyPress, 10, 500);
  EXPECT_FALSE(is_repeat_release(press, &press));
}

}  // namespace
}  // namespace velorin
