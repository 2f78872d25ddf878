/*
 * Sends key chords and reads the modifier state on a real X server, and checks the effect from
 * outside: in another process's text field, on the clipboard or over a second connection. The
 * first tests use the keyboard by itself. DesktopCapture puts the X11 clipboard, the X11 keyboard
 * and the real clock into an otherwise fake platform and runs whole captures through an App;
 * DesktopLayouts adds the paste and repeats both under several layouts. Focus, clipboard and
 * layout belong to the server, so the tests wait until the application is ready before sending
 * keys, and restore any layout they change.
 */
#include "platform/linux/x11_keyboard.h"

// gtest before Xlib, whose macros (None, Status) would break its headers.
#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef Status

#include <cstdlib>
#include <optional>
#include <thread>
#include <vector>

#include "base/dib.h"
#include "core/app.h"
#include "pipeline/capture.h"
#include "pipeline/paste_back.h"
#include "platform/fake/platform.h"
#include "platform/linux/raw_x_client.h"
#include "platform/linux/x11_clipboard.h"
#include "platform/system_clock.h"
#include "support/glib_loop.h"
#include "support/replace_ports.h"
#include "support/temp_dir.h"
#include "support/test_app/test_app_process.h"

namespace velorin::x11 {
namespace {

using namespace std::chrono_literals;
using testing::pump_until;
using testing::TestAppProcess;

// Gives null after recording the failure, so callers must still assert the pointer before they use
// it.
std::unique_ptr<X11Keyboard> open_keyboard() {
  auto opened = X11Keyboard::open();
  EXPECT_TRUE(opened) << (opened ? "" : opened.error());
  return opened ? std::move(opened.value()) : nullptr;
}

std::unique_ptr<X11Clipboard> open_clipboard() {
  auto opened = X11Clipboard::open();
  EXPECT_TRUE(opened) << (opened ? "" : opened.error());
  return opened ? std::move(opened.value()) : nullptr;
}

ClipboardData text_data(std::string text) {
  ClipboardData d;
  d.text = std::move(text);
  return d;
}

TEST(X11Keyboard, CopyChordMakesTheFocusedApplicationCopyItsSelection) {
  auto keyboard = open_keyboard();
  auto clipboard = open_clipboard();
  ASSERT_TRUE(keyboard && clipboard);
  // Puts a different text there first, so that the expected text can only come from the
  // application's copy.
  ASSERT_TRUE(clipboard->write(text_data("not yet copied")));
  TestAppProcess app("the words in the field ✓");
  ASSERT_TRUE(app.started());
  ASSERT_TRUE(app.wait_ready());

  // Read after the write above, so that the growth checked below is the application's copy and not
  // this test's own write.
  const uint32_t before = clipboard->sequence_number();
  ASSERT_TRUE(keyboard->send_chord(Chord::CtrlC));
  // The application copies in its own process and in its own time, so the clipboard is polled
  // while the event loop keeps running.
  EXPECT_TRUE(pump_until([&] { return clipboard->read_text() == "the words in the field ✓"; }));
  EXPECT_GT(clipboard->sequence_number(), before);
}

TEST(X11Keyboard, PasteChordPastesTheClipboardIntoTheFocusedApplication) {
  auto keyboard = open_keyboard();
  auto clipboard = open_clipboard();
  ASSERT_TRUE(keyboard && clipboard);
  TestAppProcess app("replace me");
  ASSERT_TRUE(app.wait_ready());
  // Must come before the chord: the application asks for the clipboard's content when it sees
  // Ctrl+V.
  ASSERT_TRUE(clipboard->write(text_data("pasted answer")));
  ASSERT_TRUE(keyboard->send_chord(Chord::CtrlV));
  EXPECT_EQ(app.next_insertion(5s), "pasted answer");
}

// The time a chord comes back with is its keys' own, as the window that gets them sees it: no
// key is later, and the time is theirs, not one long after.
TEST(X11KeyboardKeyTime, AChordComesBackWithTheTimeOfItsKeys) {
  auto keyboard = open_keyboard();
  ASSERT_TRUE(keyboard);
  Display* const display = testing::open_test_display();
  ASSERT_TRUE(display);
  XSetWindowAttributes attributes{};
  // Keeps a window manager from taking over the window, so it is mapped directly. The event mask
  // asks for the keys and for the notice that the mapping is done.
  attributes.override_redirect = True;
  attributes.event_mask = KeyPressMask | KeyReleaseMask | StructureNotifyMask;
  const Window window =
      XCreateWindow(display, DefaultRootWindow(display), 0, 0, 20, 20, 0, CopyFromParent,
                    InputOutput, CopyFromParent, CWOverrideRedirect | CWEventMask, &attributes);
  XMapWindow(display, window);
  XEvent event;
  // Waits for that notice, because the server refuses a keyboard grab on a window that is not
  // viewable yet.
  XWindowEvent(display, window, StructureNotifyMask, &event);
  // With the grab, the chord's keys come to this window whichever window has the focus.
  ASSERT_EQ(XGrabKeyboard(display, window, False, GrabModeAsync, GrabModeAsync, CurrentTime),
            GrabSuccess);

  const Result<KeyTime> sent = keyboard->send_chord(Chord::CtrlV);
  ASSERT_TRUE(sent);
  std::vector<Time> keys;
  const auto end = std::chrono::steady_clock::now() + 10s;
  // Four events are due: Ctrl down, V down, V up, Ctrl up. The check does not block, so the
  // deadline holds even if some never arrive.
  while (keys.size() < 4 && std::chrono::steady_clock::now() < end) {
    if (XCheckWindowEvent(display, window, KeyPressMask | KeyReleaseMask, &event)) {
      keys.push_back(event.xkey.time);
    } else {
      std::this_thread::sleep_for(1ms);
    }
  }
  // Lets the keyboard go before the count is checked, so that a wrong count cannot leave it
  // grabbed.
  XUngrabKeyboard(display, CurrentTime);
  XCloseDisplay(display);
  ASSERT_EQ(keys.size(), 4u) << "Ctrl and V, each down and up";
  for (Time key : keys) {
    EXPECT_TRUE(at_or_before(static_cast<KeyTime>(key), *sent));
    // X times are in milliseconds, so the reported time may be less than one second after each
    // key.
    EXPECT_LT(*sent - static_cast<KeyTime>(key), 1000u);
  }
}

// Compares field by field, so that a failure names the modifier that is wrong. The hotkey_key
// field is not compared.
void expect_state(const ModifierState& held, const ModifierState& expected) {
  EXPECT_EQ(held.ctrl, expected.ctrl);
  EXPECT_EQ(held.shift, expected.shift);
  EXPECT_EQ(held.alt, expected.alt);
  EXPECT_EQ(held.super_left, expected.super_left);
  EXPECT_EQ(held.super_right, expected.super_right);
}

TEST(X11Keyboard, ModifiersSeeAKeyHeldWithXdotool) {
  auto keyboard = open_keyboard();
  ASSERT_TRUE(keyboard);
  // Nothing may be held at the start, or the state read below would not be this test's doing.
  EXPECT_FALSE(keyboard->modifiers().any());
  ASSERT_EQ(std::system("xdotool keydown shift"), 0);
  // The state is kept and Shift is let go before the comparison, so a mismatch does not leave the
  // key down for later tests.
  const ModifierState held = keyboard->modifiers();
  ASSERT_EQ(std::system("xdotool keyup shift"), 0);
  expect_state(held, {.shift = true});
  EXPECT_FALSE(keyboard->modifiers().any());
}

// Each watched key by itself, pressed by key code (xdotool holds Super_L along with Super_R).
TEST(X11Keyboard, ModifiersTellEveryWatchedKeyApart) {
  auto keyboard = open_keyboard();
  Display* display = testing::open_test_display();
  ASSERT_TRUE(keyboard && display);
  // Left and right Ctrl share one field, and so do the two Shift keys, while each Super key has a
  // field of its own.
  const struct {
    KeySym key;
    ModifierState expected;
  } cases[] = {
      {XK_Control_L, {.ctrl = true}},      {XK_Control_R, {.ctrl = true}},
      {XK_Shift_L, {.shift = true}},       {XK_Shift_R, {.shift = true}},
      {XK_Alt_L, {.alt = true}},           {XK_Super_L, {.super_left = true}},
      {XK_Super_R, {.super_right = true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(XKeysymToString(c.key));
    const KeyCode code = XKeysymToKeycode(display, c.key);
    ASSERT_NE(code, 0);
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    // The server must have handled the press before the keyboard, which has its own connection,
    // asks for the state.
    XSync(display, False);
    const ModifierState held = keyboard->modifiers();
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    XSync(display, False);
    expect_state(held, c.expected);
    // Each key must be gone again before the next one is pressed, or the next case would see two.
    EXPECT_FALSE(keyboard->modifiers().any());
  }
  XCloseDisplay(display);
}

// The capture on the real desktop: the X11 clipboard and keyboard, real time, a GTK window.
class DesktopCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    auto c = X11Clipboard::open();
    auto k = X11Keyboard::open();
    ASSERT_TRUE(c && k);
    clipboard = std::move(c.value());
    keyboard = std::move(k.value());
    // Only these three ports are real; the others stay those of the fake platform.
    ports.emplace(
        replace_ports(platform.ports(),
                      {.clock = &clock, .clipboard = clipboard.get(), .keyboard = keyboard.get()}));
    app = std::make_unique<App>(*ports, config, executor, nullptr);
  }
  void TearDown() override {
    // A capture may return before the old clipboard content is back. Waiting here lets that finish
    // while the app and its ports still exist.
    EXPECT_TRUE(pump_until([&] { return !app->clipboard_busy(); }));
  }

  testing::TempDir dir;
  fake::FakePlatform platform{dir.path()};
  fake::ManualExecutor executor;
  Config config;
  SystemClock clock;  // real time, for driving the real desktop
  std::unique_ptr<X11Clipboard> clipboard;
  std::unique_ptr<X11Keyboard> keyboard;
  // Optional because it can be filled only after the clipboard and the keyboard have been opened.
  std::optional<Platform> ports;
  // Declared last so that it is destroyed first, before the ports, clock, clipboard and keyboard
  // it works with.
  std::unique_ptr<App> app;
};

TEST_F(DesktopCapture, TakesTheSelectionAndPutsTheTextBack) {
  auto other = open_clipboard();  // another program, to see what is left on the clipboard
  ASSERT_TRUE(other);
  ASSERT_TRUE(other->write(text_data("what the user had copied")));
  // The spaces at both ends show that the captured text comes back untrimmed.
  TestAppProcess source("  selected in a GTK field  ");
  ASSERT_TRUE(source.wait_ready());

  const auto start = std::chrono::steady_clock::now();
  const Result<std::string, CaptureError> captured = capture_selection(*app);
  std::printf("capture took %lld ms\n",
              static_cast<long long>((std::chrono::steady_clock::now() - start) / 1ms));
  ASSERT_TRUE(captured) << static_cast<int>(captured.error());
  EXPECT_EQ(*captured, "  selected in a GTK field  ");
  // Checked without pumping: with text on the clipboard, the old content is already back when the
  // capture returns.
  EXPECT_FALSE(app->clipboard_busy());
  EXPECT_EQ(other->read_text(), "what the user had copied");
}

TEST_F(DesktopCapture, PutsAnImageBackAfterReturningTheText) {
  auto other = open_clipboard();
  ASSERT_TRUE(other);
  // Two by two pixels of four bytes each, 16 in all. The alpha values 255, 0 and 100 make a lost
  // or altered alpha channel show.
  const RgbaImage image{{1, 2, 3, 255, 4, 5, 6, 0, 7, 8, 9, 100, 10, 11, 12, 255}, 2, 2};
  ClipboardData before;
  before.png = *encode_png(image);
  ASSERT_TRUE(other->write(before));
  TestAppProcess source("over an image");
  ASSERT_TRUE(source.wait_ready());

  const Result<std::string, CaptureError> captured = capture_selection(*app);
  ASSERT_TRUE(captured);
  EXPECT_EQ(*captured, "over an image");
  // An image may go back after the capture has returned, so this waits, unlike the text case.
  ASSERT_TRUE(pump_until([&] { return !app->clipboard_busy(); }));
  // The captured text must be gone as well, not left beside the image.
  EXPECT_FALSE(other->read_text());
  const std::optional<std::string> png = other->read_png();
  ASSERT_TRUE(png);
  EXPECT_EQ(decode_png(*png), image);
  // Only a PNG was written before the capture, yet the clipboard must offer the picture as a DIB
  // too, with the same pixels.
  const std::optional<std::string> dib = other->read_dib();
  ASSERT_TRUE(dib);
  EXPECT_EQ(decode_dib(*dib), image);
}

TEST_F(DesktopCapture, NothingSelectedEndsAfterTheDeadlineWithTheClipboardBack) {
  auto other = open_clipboard();
  ASSERT_TRUE(other);
  // Must survive the failed capture, and must not be taken for the selection.
  ASSERT_TRUE(other->write(text_data("kept")));
  TestAppProcess source("");  // an empty field: Ctrl+C copies nothing
  ASSERT_TRUE(source.wait_ready());
  const Result<std::string, CaptureError> captured = capture_selection(*app);
  ASSERT_FALSE(captured);
  EXPECT_EQ(captured.error(), CaptureError::NoText);
  // Read straight after the failure, with no wait: the capture itself puts the old text back
  // before it gives up.
  EXPECT_EQ(other->read_text(), "kept");
}

// The keyboard's layouts change under the running program (every case starts from the US
// layout the keyboard was opened on): the copy and the paste still reach the application, and a
// keyboard opened under the layout works as well. The letters sit on other keys (dvorak), the
// group in use has no Latin letters (us,ru with Russian active; ru alone), the digits' keys
// carry letters (lt).
struct LayoutCase {
  // Also becomes part of the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  // The arguments as they go into the shell command, which is why a case can pass options as well
  // as a layout list.
  const char* setxkbmap;
  // Counted from 0 in the layout list: with us,ru group 1 is the Russian one.
  int group;  // locked after the layout is set
  // Differs from the group above only in the last case, which copies under US (0) and pastes under
  // Russian (1).
  int group_before_paste;
};

void PrintTo(const LayoutCase& c, std::ostream* out) {
  *out << c.name;
}

class DesktopLayouts : public DesktopCapture, public ::testing::WithParamInterface<LayoutCase> {
 protected:
  // The base class comes first: it waits for the clipboard to be free while the case's layout is
  // still in place.
  void TearDown() override {
    DesktopCapture::TearDown();
    (void)std::system("setxkbmap us");
  }
  // Its assertions leave only this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop
  // the test as well.
  static void lock_group(int group) {
    Display* d = testing::open_test_display();
    ASSERT_NE(d, nullptr);
    // Success here means only that the request was sent. The state is therefore read back, to show
    // that the server really locked the group.
    ASSERT_TRUE(XkbLockGroup(d, XkbUseCoreKbd, static_cast<unsigned>(group)));
    XSync(d, False);
    XkbStateRec state{};
    XkbGetState(d, XkbUseCoreKbd, &state);
    XCloseDisplay(d);
    ASSERT_EQ(state.locked_group, group);
  }
};

TEST_P(DesktopLayouts, CaptureAndPasteWorkUnderTheLayoutInUse) {
  const LayoutCase& c = GetParam();
  ASSERT_EQ(std::system("command -v setxkbmap >/dev/null"), 0) << "setxkbmap is not installed";
  ASSERT_EQ(std::system((std::string("setxkbmap ") + c.setxkbmap).c_str()), 0);
  ASSERT_NO_FATAL_FAILURE(lock_group(c.group));

  // The text carries the case's name, so content left over from another case cannot pass for this
  // one.
  TestAppProcess source("under " + std::string(c.name));
  ASSERT_TRUE(source.wait_ready());
  const Result<std::string, CaptureError> captured = capture_selection(*app);
  ASSERT_TRUE(captured) << static_cast<int>(captured.error());
  EXPECT_EQ(*captured, "under " + std::string(c.name));

  // A keyboard that kept what it learned about the layout during the capture would press the wrong
  // key here when the group has changed.
  ASSERT_NO_FATAL_FAILURE(lock_group(c.group_before_paste));
  EXPECT_EQ(paste_back(*app, "pasted under the layout"), PasteOutcome::Pasted);
  EXPECT_EQ(source.next_insertion(10s), "pasted under the layout");

  // A start under the layout.
  auto opened = X11Keyboard::open();
  ASSERT_TRUE(opened) << opened.error();
  // The paste may still be putting the old clipboard content back, which must not mix with the
  // copy that follows.
  ASSERT_TRUE(pump_until([&] { return !app->clipboard_busy(); }));
  auto fresh = std::move(opened.value());
  // The copies so far include the one made by the capture. Only a further one shows that the new
  // keyboard's chord arrived, whatever the clipboard holds.
  const int copies = source.copies();
  ASSERT_GE(copies, 1);
  ASSERT_TRUE(fresh->send_chord(Chord::CtrlC));
  EXPECT_TRUE(pump_until([&] { return source.copies() > copies; }))
      << "the chord of a keyboard opened under the layout copied nothing";
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, DesktopLayouts,
    ::testing::Values(LayoutCase{"us", "us", 0, 0}, LayoutCase{"lt", "lt", 0, 0},
                      LayoutCase{"us_ru_russian_active", "us,ru", 1, 1},
                      LayoutCase{"ru", "ru", 0, 0},
                      LayoutCase{"us_dvorak", "-layout us -variant dvorak", 0, 0},
                      LayoutCase{"us_ru_switched_while_running", "us,ru", 0, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// A letter no key of the layout carries is lent a key code for the chord only: it goes back.
TEST_F(DesktopCapture, AKeyCodeLentToALetterIsGivenBack) {
  // Checked first so that a missing tool gives a clear message and not a failed layout change.
  ASSERT_EQ(std::system("command -v setxkbmap >/dev/null"), 0) << "setxkbmap is not installed";
  ASSERT_EQ(std::system("setxkbmap ru"), 0);
  // Puts the layout back on every way out of the test, failed assertions included.
  struct Restore {
    ~Restore() { (void)std::system("setxkbmap us"); }
  } restore;
  TestAppProcess source("lent");
  ASSERT_TRUE(source.wait_ready());
  ASSERT_TRUE(keyboard->send_chord(Chord::CtrlC));
  // Read before anything is pumped, while the key code is still lent. The application looks the
  // key up in the server's map when the event reaches it, so the letter has to stay there that
  // long.
  const unsigned lent = X11Keyboard::borrowed_key_code();
  ASSERT_NE(lent, 0u);
  EXPECT_TRUE(pump_until([&] { return source.copies() == 1; }));
  Display* d = testing::open_test_display();
  ASSERT_NE(d, nullptr);
  // Giving the key code back is left to work that runs after send_chord() has returned, so the
  // check is repeated while the event loop runs.
  EXPECT_TRUE(pump_until([&] {
    XSync(d, False);
    int per = 0;
    // Asks the server on every try, so the answer is the current map and not a copy held by this
    // connection.
    KeySym* syms = XGetKeyboardMapping(d, static_cast<KeyCode>(lent), 1, &per);
    bool empty = true;
    for (int i = 0; syms && i < per; ++i) empty = empty && syms[i] == NoSymbol;
    if (syms) XFree(syms);
    // Both must hold: no symbol is left on the key code, and the keyboard no longer counts it as
    // lent.
    return empty && X11Keyboard::borrowed_key_code() == 0;
  })) << "the key code still types the letter";
  XCloseDisplay(d);
}

}  // namespace
}  // namespace velorin::x11
