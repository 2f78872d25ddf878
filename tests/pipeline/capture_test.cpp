#include "pipeline/capture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <system_error>
#include <thread>

#include "base/dib.h"
#include "platform/fake/platform.h"
#include "support/app_fixture.h"
#include "support/clipboard_data.h"
#include "support/wait.h"

namespace velorin {
namespace {

using namespace std::chrono_literals;
using fake::FakeSourceApp;
using Answers = FakeSourceApp::Answers;
using testing::expect_content;
using testing::picture;
using testing::png_data;
using testing::text_data;

class CaptureTest : public ::testing::Test {
 protected:
  void TearDown() override { wait_until_idle(); }
  // An image restore runs on a thread of its own and releases the flag when done.
  void wait_until_idle() { wait_until_idle(app); }
  void wait_until_idle(App& which) {
    testing::wait_until([&which] { return !which.clipboard_busy(); });
    ASSERT_FALSE(which.clipboard_busy()) << "an image restore never finished";
  }

  // The source window in front, a window of another program beside it, and the user's text on
  // the clipboard.
  static constexpr NativeWindow kSource = 0x600001;
  static constexpr NativeWindow kOtherProgram = 0x800003;
  void source_in_front_beside_another_program() {
    source_in_front_beside_another_program(platform);
  }
  static void source_in_front_beside_another_program(fake::FakePlatform& p) {
    p.foreground.set_current(kSource);
    p.foreground.set_program(kSource, 6);
    p.foreground.set_program(kOtherProgram, 8);
    p.clipboard.set_content(text_data("the user's clipboard"));
  }
  // A fresh desktop and program for one case of a table, set up as above.
  struct SourceCase {
    SourceCase() { source_in_front_beside_another_program(p); }
    testing::AppFixture fixture;
    fake::FakePlatform& p = fixture.fake;
    App& a = *fixture.app;
  };

  testing::AppFixture f;
  fake::FakePlatform& platform = f.fake;
  App& app = *f.app;
};

struct CaptureCase {
  const char* name = "";
  ClipboardData before = {};
  FakeSourceApp::Script source = {};
  ModifierState held = {};                  // at the start
  std::optional<Duration> held_until = {};  // released then; never when absent
  std::optional<Duration> shift_pressed_at = {};
  std::function<void(fake::FakeClipboard&)> clipboard_setup = {};
  bool busy = false;
  // What the capture gives.
  std::optional<std::string> text = {};
  CaptureError error = CaptureError::NoText;
  Duration elapsed = {};
  std::vector<Duration> chords = {};  // when each copy chord went out, from the start
  ClipboardData after = {};
};

// The capture gave `text`, or (with none) failed with `error`.
void expect_captured(const Result<std::string, CaptureError>& result,
                     const std::optional<std::string>& text,
                     CaptureError error = CaptureError::NoText) {
  if (text) {
    ASSERT_TRUE(result) << static_cast<int>(result.error());
    EXPECT_EQ(*result, *text);
  } else {
    ASSERT_FALSE(result) << *result;
    EXPECT_EQ(result.error(), error);
  }
}

std::vector<CaptureCase> capture_cases() {
  const ModifierState ctrl{.ctrl = true};
  const auto selection = [](std::string s) { return FakeSourceApp::text(s); };
  const ClipboardData earlier = text_data("earlier clipboard");
  ClipboardData text_and_image = png_data(picture());
  text_and_image.text = "earlier text";
  ClipboardData image_back = png_data(picture());
  image_back.dib = encode_dib_v5(picture());

  std::vector<CaptureCase> cases;
  cases.push_back(CaptureCase{.name = "normal",
                              .before = earlier,
                              .source = {selection("Hello, world"), Answers::EveryChord, 30ms},
                              .text = "Hello, world",
                              .elapsed = 30ms,
                              .chords = {0ms},
                              .after = earlier});
  cases.push_back(
      CaptureCase{.name = "surrounding white space is kept",
                  .before = earlier,
                  .source = {selection("  two lines\n  of text \n"), Answers::EveryChord, 10ms},
                  .text = "  two lines\n  of text \n",
                  .elapsed = 10ms,
                  .chords = {0ms},
                  .after = earlier});
  cases.push_back(CaptureCase{.name = "nothing selected: a second chord, then the deadline",
                              .before = earlier,
                              .source = {{}, Answers::EveryChord, 30ms},
                              .elapsed = 1200ms,
                              .chords = {0ms, 400ms},
                              .after = earlier});
  cases.push_back(
      CaptureCase{.name = "a copy stamped with the time of the selection, before the chord",
                  .before = earlier,
                  .source = {selection("a line of the page"), Answers::EveryChord, 30ms, true},
                  .text = "a line of the page",
                  .elapsed = 30ms,
                  .chords = {0ms},
                  .after = earlier});
  cases.push_back(CaptureCase{
      .name = "a program that owns the clipboard changes it in place: emptied first, it is seen",
      .before = earlier,
      .source = {.selection = selection("line 2"), .delay = 30ms, .changes_in_place = true},
      .text = "line 2",
      .elapsed = 30ms,
      .chords = {0ms},
      .after = earlier});
  cases.push_back(CaptureCase{.name = "only spaces end the wait at once",
                              .before = earlier,
                              .source = {selection("   \n"), Answers::EveryChord, 30ms},
                              .elapsed = 30ms,
                              .chords = {0ms},
                              .after = earlier});
  cases.push_back(
      CaptureCase{.name = "only Unicode spaces",
                  .before = earlier,
                  .source = {selection("\u00a0\u3000\u2009\t\r\n"), Answers::EveryChord, 30ms},
                  .elapsed = 30ms,
                  .chords = {0ms},
                  .after = earlier});
  cases.push_back(CaptureCase{.name = "an application that answers the second chord",
                              .before = earlier,
                              .source = {selection("late text"), Answers::SecondChordOnly, 20ms},
                              .text = "late text",
                              .elapsed = 420ms,
                              .chords = {0ms, 400ms},
                              .after = earlier});
  cases.push_back(CaptureCase{.name = "Shift pressed after the first chord: no second chord",
                              .before = earlier,
                              .source = {selection("late text"), Answers::SecondChordOnly, 20ms},
                              .shift_pressed_at = 100ms,
                              .elapsed = 1200ms,
                              .chords = {0ms},
                              .after = earlier});
  cases.push_back(CaptureCase{.name = "keys held throughout: the clipboard is not touched",
                              .before = earlier,
                              .source = {selection("never copied"), Answers::EveryChord, 30ms},
                              .held = ctrl,
                              .error = CaptureError::KeysHeld,
                              .elapsed = 800ms,
                              .chords = {},
                              .after = earlier});
  cases.push_back(
      CaptureCase{.name = "keys released after 0.3 s: the text deadline starts after the chord",
                  .before = earlier,
                  .source = {selection("Hello"), Answers::EveryChord, 30ms},
                  .held = ctrl,
                  .held_until = 300ms,
                  .text = "Hello",
                  .elapsed = 330ms,
                  .chords = {300ms},
                  .after = earlier});
  cases.push_back(CaptureCase{.name = "busy: nothing is done",
                              .before = earlier,
                              .source = {selection("never copied"), Answers::EveryChord, 30ms},
                              .busy = true,
                              .error = CaptureError::Busy,
                              .elapsed = 0ms,
                              .chords = {},
                              .after = earlier});
  cases.push_back(CaptureCase{.name = "image on the clipboard comes back as PNG and bitmap",
                              .before = png_data(picture()),
                              .source = {selection("over an image"), Answers::EveryChord, 30ms},
                              .text = "over an image",
                              .elapsed = 30ms,
                              .chords = {0ms},
                              .after = image_back});
  cases.push_back(CaptureCase{.name = "text beside an image: only the text comes back",
                              .before = text_and_image,
                              .source = {selection("copied"), Answers::EveryChord, 30ms},
                              .text = "copied",
                              .elapsed = 30ms,
                              .chords = {0ms},
                              .after = text_data("earlier text")});
  cases.push_back(CaptureCase{.name = "empty clipboard stays empty",
                              .before = {},
                              .source = {selection("copied"), Answers::EveryChord, 30ms},
                              .text = "copied",
                              .elapsed = 30ms,
                              .chords = {0ms},
                              .after = {}});
  cases.push_back(
      CaptureCase{.name = "the application copies an image: reads every 30 ms until the deadline",
                  .before = earlier,
                  .source = {png_data(picture()), Answers::EveryChord, 30ms},
                  .elapsed = 1200ms,
                  .chords = {0ms, 420ms},
                  .after = earlier});
  cases.push_back(CaptureCase{.name = "no sequence number: the text is read from the first pass",
                              .before = earlier,
                              .source = {selection("Hello"), Answers::EveryChord, 10ms},
                              .clipboard_setup =
                                  [](fake::FakeClipboard& c) {
                                    c.set_sequence(0);
                                    c.freeze_sequence(true);
                                  },
                              .text = "Hello",
                              .elapsed = 30ms,
                              .chords = {0ms},
                              .after = earlier});
  // Six attempts 5 ms apart to empty it before the chord, and six to put it back.
  cases.push_back(
      CaptureCase{.name = "clipboard held by another program: not restored",
                  .before = earlier,
                  .source = {selection("Hello"), Answers::EveryChord, 30ms},
                  .clipboard_setup = [](fake::FakeClipboard& c) { c.fail_writes(true); },
                  .text = "Hello",
                  .elapsed = 25ms + 30ms + 25ms,
                  .chords = {25ms},
                  .after = text_data("Hello")});
  return cases;
}

TEST_F(CaptureTest, Table) {
  for (const CaptureCase& c : capture_cases()) {
    SCOPED_TRACE(c.name);
    testing::AppFixture each;  // a fresh desktop and program for each case
    fake::FakePlatform& p = each.fake;
    App& a = *each.app;
    p.keyboard.record_times(p.clock);
    p.clipboard.set_content(c.before);
    if (c.clipboard_setup) c.clipboard_setup(p.clipboard);
    p.keyboard.set_modifiers(c.held);
    if (c.held_until) p.keyboard.change_modifiers_after(p.clock, *c.held_until, {});
    if (c.shift_pressed_at)
      p.keyboard.change_modifiers_after(p.clock, *c.shift_pressed_at, {.shift = true});
    FakeSourceApp source(p.keyboard, p.clipboard, p.clock, c.source);
    a.clipboard_busy() = c.busy;
    const uint32_t sequence_before = p.clipboard.sequence_number();

    const SteadyTime start = p.clock.now();
    const Result<std::string, CaptureError> result = capture_selection(a);
    EXPECT_EQ(p.clock.now() - start, c.elapsed);

    ASSERT_NO_FATAL_FAILURE(expect_captured(result, c.text, c.error));
    std::vector<Duration> chords;
    for (SteadyTime t : p.keyboard.chord_times()) chords.push_back(t - start);
    EXPECT_EQ(chords, c.chords);
    for (Chord chord : p.keyboard.chords()) EXPECT_EQ(chord, Chord::CtrlC);

    if (c.busy) {
      EXPECT_TRUE(a.clipboard_busy()) << "the flag belongs to whoever holds it";
      a.clipboard_busy() = false;
    }
    wait_until_idle(a);
    expect_content(p.clipboard.content(), c.after);
    // Emptied before the chord, so that whatever the program copies is a change.
    if (!chords.empty()) {
      EXPECT_GE(p.clipboard.clears(), 1u);
    }
    if (!result && result.error() != CaptureError::NoText) {
      EXPECT_EQ(p.clipboard.reads() + p.clipboard.writes() + p.clipboard.clears(), 0u);
      EXPECT_EQ(p.clipboard.sequence_number(), sequence_before);
    }
  }
}

// The result window's copy of the previous answer does not wait for captures: still on its way
// when the hotkey came, it lands after the capture cleared the clipboard. It is never what the
// application copied, whether the application copies after it or not at all.
TEST_F(CaptureTest, TheProgramsOwnCopyLandingDuringTheWaitIsNeverTheSelection) {
  const struct {
    const char* name;
    ClipboardData selection;
    std::optional<std::string> text;
    Duration waited_at_least;
  } cases[] = {
      {"the application copies after it", FakeSourceApp::text("the selection"), "the selection",
       30ms},
      {"nothing is selected", {}, std::nullopt, 1200ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::AppFixture each;
    fake::FakePlatform& p = each.fake;
    App& a = *each.app;
    p.clipboard.set_content(text_data("earlier clipboard"));
    FakeSourceApp source(p.keyboard, p.clipboard, p.clock,
                         {c.selection, Answers::EveryChord, 30ms});
    p.clock.call_after(10ms, [&a] { ASSERT_TRUE(set_clipboard_text(a, "the previous answer")); });
    const SteadyTime start = p.clock.now();
    const Result<std::string, CaptureError> result = capture_selection(a);
    ASSERT_NO_FATAL_FAILURE(expect_captured(result, c.text));
    EXPECT_GE(p.clock.now() - start, c.waited_at_least);
    wait_until_idle(a);
  }
}

// A terminal takes Ctrl+C as the interrupt of the command in front, Emacs as a prefix key: no key
// goes there. What is highlighted in a window of that program is the selection; what another
// program highlighted is not.
TEST_F(CaptureTest, InATerminalOrEmacsTheHighlightedTextIsTakenWithoutAKey) {
  constexpr NativeWindow kSource = 0x600001;
  constexpr NativeWindow kSourcesOwnChild = 0x600007;  // made by the same connection
  constexpr NativeWindow kOtherProgram = 0x800003;
  const struct {
    const char* name;
    WindowClass window_class;
    NativeWindow owner;
    std::optional<std::string> highlighted;
    std::optional<std::string> text;  // what the capture gives; NoText when absent
    bool chords;                      // copy chords went out, through the clipboard
  } cases[] = {
      {"xterm",
       {"xterm", "XTerm"},
       kSourcesOwnChild,
       "  ls -l /tmp  \n",
       "  ls -l /tmp  \n",
       false},
      {"Emacs", {"emacs", "Emacs"}, kSource, "(defun f ())", "(defun f ())", false},
      {"a class name in other letters", {"", "URXVT"}, kSourcesOwnChild, "make", "make", false},
      {"the instance name alone", {"gnome-terminal-server", "Unknown"}, kSource, "ok", "ok", false},
      {"highlighted in another program",
       {"xterm", "XTerm"},
       kOtherProgram,
       "elsewhere",
       std::nullopt,
       false},
      {"nothing highlighted", {"kitty", "kitty"}, 0, std::nullopt, std::nullopt, false},
      {"only white space highlighted",
       {"Alacritty", "Alacritty"},
       kSource,
       " \n\t",
       std::nullopt,
       false},
      {"a browser copies as ever",
       {"chromium", "Chromium"},
       kSource,
       "highlighted",
       "copied",
       true},
      {"a window without a class copies as ever", {}, kSource, "highlighted", "copied", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::AppFixture each;
    fake::FakePlatform& p = each.fake;
    App& a = *each.app;
    p.foreground.set_current(kSource);
    if (!c.window_class.instance.empty() || !c.window_class.name.empty())
      p.foreground.set_window_class(kSource, c.window_class);
    p.foreground.set_program(kSource, 6);
    p.foreground.set_program(kSourcesOwnChild, 6);
    p.foreground.set_program(kOtherProgram, 8);
    p.clipboard.set_content(text_data("earlier clipboard"));
    p.clipboard.set_selection(c.owner, c.highlighted);
    // The user still holds the hotkey's keys: nothing is sent, so nothing waits for them.
    if (!c.chords) p.keyboard.set_modifiers({.ctrl = true, .shift = true});
    FakeSourceApp source(p.keyboard, p.clipboard, p.clock,
                         {FakeSourceApp::text("copied"), Answers::EveryChord, 30ms});
    const uint32_t sequence_before = p.clipboard.sequence_number();
    const size_t reads_before = p.clipboard.reads();

    const Result<std::string, CaptureError> result = capture_selection(a);
    ASSERT_NO_FATAL_FAILURE(expect_captured(result, c.text));
    wait_until_idle(a);
    if (c.chords) {
      EXPECT_FALSE(p.keyboard.chords().empty());
      continue;
    }
    EXPECT_TRUE(p.keyboard.chords().empty());
    EXPECT_EQ(p.clock.elapsed(), Duration::zero()) << "waited for nothing";
    EXPECT_EQ(p.clipboard.reads(), reads_before);
    EXPECT_EQ(p.clipboard.writes() + p.clipboard.clears(), 0u);
    EXPECT_EQ(p.clipboard.sequence_number(), sequence_before);
    EXPECT_FALSE(a.clipboard_busy());
  }
}

TEST_F(CaptureTest, TheHighlightedTextIsTakenOnlyUnderTheClipboardsFlag) {
  constexpr NativeWindow kTerminal = 0x600001;
  platform.foreground.set_current(kTerminal);
  platform.foreground.set_window_class(kTerminal, {"xterm", "XTerm"});
  platform.foreground.set_program(kTerminal, 6);
  platform.clipboard.set_selection(kTerminal, "highlighted");
  app.clipboard_busy() = true;
  const Result<std::string, CaptureError> result = capture_selection(app);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), CaptureError::Busy);
  EXPECT_EQ(platform.clipboard.selection_reads(), 0u);
  app.clipboard_busy() = false;
}

// A viewer that copies its selection only to the highlighted text's selection (zathura, xpdf)
// answers the chord with nothing: once the wait for a copy is over, what that program highlights
// is taken, from whichever of its windows. What another program highlights is not, and a copy
// that comes is taken without a look at the highlight.
TEST_F(CaptureTest, WhenNoCopyComesTheProgramsOwnHighlightedTextIsTaken) {
  constexpr NativeWindow kViewersOtherWindow = 0x600009;
  const struct {
    const char* name;
    ClipboardData copied;  // by the program, on the chord
    NativeWindow owner;    // of the highlighted text
    std::optional<std::string> highlighted;
    std::optional<std::string> text;  // what the capture gives; NoText when absent
    Duration elapsed;
  } cases[] = {
      {"the viewer highlights a line", {}, kSource, "a line\n", "a line\n", 1200ms},
      {"in another window of the viewer", {}, kViewersOtherWindow, "a line", "a line", 1200ms},
      {"highlighted in another program", {}, kOtherProgram, "elsewhere", std::nullopt, 1200ms},
      {"only white space highlighted", {}, kSource, " \n\t", std::nullopt, 1200ms},
      {"nothing highlighted", {}, 0, std::nullopt, std::nullopt, 1200ms},
      {"a copy comes", FakeSourceApp::text("copied"), kSource, "highlighted", "copied", 30ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SourceCase each;
    fake::FakePlatform& p = each.p;
    App& a = each.a;
    p.foreground.set_program(kViewersOtherWindow, 6);
    p.clipboard.set_selection(c.owner, c.highlighted);
    FakeSourceApp source(p.keyboard, p.clipboard, p.clock,
                         {c.copied, Answers::EveryChord, 30ms, false, kSource});
    const SteadyTime start = p.clock.now();
    const Result<std::string, CaptureError> result = capture_selection(a);
    ASSERT_NO_FATAL_FAILURE(expect_captured(result, c.text));
    EXPECT_EQ(p.clock.now() - start, c.elapsed);
    if (c.copied.text) {
      EXPECT_EQ(p.clipboard.selection_reads(), 0u);
    }
    wait_until_idle(a);
    expect_content(p.clipboard.content(), text_data("the user's clipboard"));
  }
}

// An application busy at the hotkey answers the copy chords once it wakes, after the capture
// gave up: each of those copies is taken back, and the user's clipboard comes back over it. Such a
// copy is stamped with the time of the chord it answers; one that a program makes a while after
// the chord carries a later time, as the user's own copy does, and is told from it by nobody
// having touched keyboard or mouse since the chord.
TEST_F(CaptureTest, CopiesThatLandAfterTheCaptureGaveUpAreTakenBack) {
  const struct {
    const char* name;
    bool stamps_with_chord_time;
    std::optional<std::chrono::milliseconds> idle;  // as each copy lands
  } cases[] = {
      {"stamped with its chord's time, the user moving the mouse meanwhile", true, 0ms},
      {"stamped with its chord's time, no idle time known", true, std::nullopt},
      {"stamped later, nobody touching anything since the chord", false, 1h},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SourceCase each;
    fake::FakePlatform& p = each.p;
    App& a = each.a;
    p.idle.set_idle(c.idle);
    FakeSourceApp::Script script{FakeSourceApp::text("late copy"), Answers::EveryChord, 1500ms};
    script.window = kSource;
    script.stamps_with_chord_time = c.stamps_with_chord_time;
    FakeSourceApp source(p.keyboard, p.clipboard, p.clock, script);
    const Result<std::string, CaptureError> result = capture_selection(a);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), CaptureError::NoText);
    ASSERT_EQ(p.keyboard.chords().size(), 2u);
    expect_content(p.clipboard.content(), text_data("the user's clipboard"));

    const auto user_clipboard_back = [&] {
      return p.clipboard.content().text == "the user's clipboard" && !a.clipboard_busy();
    };
    // The first chord's copy lands 1.5 s after it, 0.3 s after the capture gave up.
    p.clock.sleep_for(350ms);
    ASSERT_EQ(source.copies(), 1u);
    EXPECT_TRUE(testing::wait_until(user_clipboard_back)) << "the first late copy stayed";
    // The resent chord's, 0.4 s later.
    p.clock.sleep_for(400ms);
    ASSERT_EQ(source.copies(), 2u);
    EXPECT_TRUE(testing::wait_until(user_clipboard_back)) << "the second late copy stayed";
    expect_content(p.clipboard.content(), text_data("the user's clipboard"));

    p.clock.sleep_for(100ms);
    p.clipboard.set_content(text_data("copied by the user"), kSource);
    a.wait_for_spawned_threads();  // the watch ends with its last chord's copy
    EXPECT_EQ(p.clipboard.content().text, "copied by the user");
  }
}

// After an ordinary "nothing selected" the user copies in that program with their own Ctrl+C,
// at any moment of the watch: the copy is stamped with the user's key, later than the chord, and
// stays.
TEST_F(CaptureTest, TheUsersOwnCopyAfterTheCaptureGaveUpStays) {
  for (const Duration after : {Duration(50ms), Duration(1500ms), Duration(2900ms)}) {
    SCOPED_TRACE(after.count());
    SourceCase each;
    fake::FakePlatform& p = each.p;
    App& a = each.a;
    FakeSourceApp source(p.keyboard, p.clipboard, p.clock,
                         {{}, Answers::EveryChord, 30ms, false, kSource});
    ASSERT_FALSE(capture_selection(a));
    p.idle.set_idle(0ms);  // the user's keys, just now
    p.clock.sleep_for(after);
    p.clipboard.set_content(text_data("copied by the user"), kSource);
    // The watch looks at the copy before the clock moves on past its few seconds.
    EXPECT_TRUE(testing::wait_until([&] {
      return p.clipboard.claims() > 0 && !a.clipboard_busy();
    })) << "the watch never looked at the copy";
    p.clock.sleep_for(5s);
    a.wait_for_spawned_threads();
    EXPECT_EQ(p.clipboard.content().text, "copied by the user");
  }
}

TEST_F(CaptureTest, ACopyInAnotherProgramAfterTheCaptureGaveUpStays) {
  source_in_front_beside_another_program();
  FakeSourceApp source(platform.keyboard, platform.clipboard, platform.clock,
                       {{}, Answers::Never, 30ms, false, kSource});
  ASSERT_FALSE(capture_selection(app));
  // The capture's own clear and restore.
  const size_t changes = platform.clipboard.writes() + platform.clipboard.clears();
  platform.clipboard.set_content(text_data("copied elsewhere"), kOtherProgram);
  // Past the watch's few seconds.
  platform.clock.sleep_for(5s);
  app.wait_for_spawned_threads();
  EXPECT_EQ(platform.clipboard.content().text, "copied elsewhere");
  EXPECT_EQ(platform.clipboard.writes() + platform.clipboard.clears(), changes);
}

TEST_F(CaptureTest, ImageRestoreHoldsTheFlagAndReadsWaitForIt) {
  platform.clipboard.set_content(png_data(picture()));
  FakeSourceApp source(platform.keyboard, platform.clipboard, platform.clock,
                       {FakeSourceApp::text("selected"), Answers::EveryChord, 30ms});
  platform.clipboard.hold_writes();

  const Result<std::string, CaptureError> result = capture_selection(app);
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, "selected");
  // The text is back before the image: the restore thread still holds the flag.
  EXPECT_TRUE(app.clipboard_busy());
  const Result<std::string, CaptureError> second = capture_selection(app);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), CaptureError::Busy);

  // A second into the read's waiting, the image goes back; its waiting goes on (on virtual
  // time) only once the restore has given the flag back.
  platform.clock.call_after(1s, [&] {
    platform.clipboard.release_writes();
    testing::wait_until([&] { return !app.clipboard_busy(); });
  });
  const SteadyTime start = platform.clock.now();
  const size_t reads = platform.clipboard.reads();
  EXPECT_FALSE(read_clipboard_text(app)) << "an image holds no text";
  EXPECT_GE(platform.clock.now() - start, Duration(1s)) << "the read did not wait";
  EXPECT_EQ(platform.clipboard.reads(), reads + 1) << "the read gave up";
  EXPECT_EQ(platform.clipboard.content().png, encode_png(picture()));
  EXPECT_FALSE(app.clipboard_busy());
}

TEST_F(CaptureTest, AnImageRestoreWithoutAThreadGivesTheFlagBackAndTheNextCaptureWorks) {
  platform.clipboard.set_content(png_data(picture()));
  FakeSourceApp source(platform.keyboard, platform.clipboard, platform.clock,
                       {FakeSourceApp::text("selected"), Answers::EveryChord, 30ms});
  app.set_thread_starter([](std::function<void()>) -> std::thread {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  });

  const Result<std::string, CaptureError> first = capture_selection(app);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, "selected");
  EXPECT_FALSE(app.clipboard_busy()) << "the flag stays taken by a restore that never ran";

  app.set_thread_starter([](std::function<void()> body) { return std::thread(std::move(body)); });
  const Result<std::string, CaptureError> second = capture_selection(app);
  ASSERT_TRUE(second) << static_cast<int>(second.error());
  EXPECT_EQ(*second, "selected");
}

TEST_F(CaptureTest, ALeaseHoldsTheFlagUntilItsLastHolderGoesAway) {
  std::optional<ClipboardLease> first = ClipboardLease::try_take(app);
  ASSERT_TRUE(first);
  EXPECT_FALSE(ClipboardLease::try_take(app)) << "two holders at once";
  {
    ClipboardLease handed_on = std::move(*first);
    first.reset();  // the lease moved from gives back nothing
    EXPECT_TRUE(app.clipboard_busy());
    EXPECT_FALSE(ClipboardLease::try_take(app));
  }
  EXPECT_FALSE(app.clipboard_busy());
  EXPECT_TRUE(ClipboardLease::try_take(app));
  EXPECT_FALSE(app.clipboard_busy()) << "a lease nobody keeps is given back at once";
}

TEST_F(CaptureTest, ReadClipboardTextGivesTextThatIsNotBlankUntrimmed) {
  const struct {
    ClipboardData content;
    std::optional<std::string> expected;
  } cases[] = {
      {text_data("  a link \n"), "  a link \n"},
      {text_data(" \t\n"), std::nullopt},
      {text_data(""), std::nullopt},
      {png_data(picture()), std::nullopt},
      {ClipboardData{}, std::nullopt},
  };
  for (const auto& c : cases) {
    platform.clipboard.set_content(c.content);
    EXPECT_EQ(read_clipboard_text(app), c.expected);
    expect_content(platform.clipboard.content(), c.content);
  }
  EXPECT_EQ(platform.clipboard.writes() + platform.clipboard.clears(), 0u);
  EXPECT_FALSE(app.clipboard_busy());
}

TEST_F(CaptureTest, ReadClipboardTextWaitsForTheFlagInFiveMillisecondSteps) {
  platform.clipboard.set_content(text_data("after the paste"));
  app.clipboard_busy() = true;
  platform.clock.call_after(100ms, [&] {
    EXPECT_EQ(platform.clipboard.reads(), 0u) << "read while the flag was held";
    app.clipboard_busy() = false;
  });
  EXPECT_EQ(read_clipboard_text(app), "after the paste");
  EXPECT_EQ(platform.clock.sleeps(), std::vector<Duration>(20, 5ms));
}

// A holder that never gives the flag back costs a waiter a few seconds, not its thread; a
// program that stops ends the wait at once.
TEST_F(CaptureTest, AFlagThatStaysTakenIsWaitedForAFewSecondsAndNotPastTheStop) {
  platform.clipboard.set_content(text_data("never read"));
  std::optional<ClipboardLease> stuck = ClipboardLease::try_take(app);
  ASSERT_TRUE(stuck);

  const SteadyTime start = platform.clock.now();
  EXPECT_FALSE(ClipboardLease::take(app));
  EXPECT_FALSE(read_clipboard_text(app));
  const Duration waited = platform.clock.now() - start;
  EXPECT_GE(waited, Duration(2 * 5s));
  EXPECT_LT(waited, Duration(2 * 6s));
  EXPECT_EQ(platform.clipboard.reads(), 0u);

  platform.clock.call_after(1s, [&] { app.shut_down(); });
  const SteadyTime stopping = platform.clock.now();
  EXPECT_FALSE(read_clipboard_text(app));
  EXPECT_LT(platform.clock.now() - stopping, Duration(1100ms)) << "waited past the stop";
  EXPECT_EQ(platform.clipboard.reads(), 0u);
  stuck.reset();
}

TEST_F(CaptureTest, SetClipboardTextReplacesEverythingAndReportsFailure) {
  platform.clipboard.set_content(png_data(picture()));
  ASSERT_TRUE(set_clipboard_text(app, "answer"));
  expect_content(platform.clipboard.content(), text_data("answer"));

  platform.clipboard.fail_writes(true);
  const Status<> failed = set_clipboard_text(app, "lost");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Could not place the specified text to the clipboard");
  EXPECT_FALSE(app.clipboard_busy());
}

TEST_F(CaptureTest, KeysUpAtOnceNeedNoWait) {
  EXPECT_TRUE(wait_keys_released(app));
  EXPECT_TRUE(platform.clock.sleeps().empty());
  platform.keyboard.set_modifiers({.super_right = true});
  EXPECT_FALSE(wait_keys_released(app));
  EXPECT_EQ(platform.clock.elapsed(), 800ms);
}

}  // namespace
}  // namespace velorin
