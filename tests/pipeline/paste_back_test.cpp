#include "pipeline/paste_back.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "base/dib.h"
#include "pipeline/capture.h"
#include "pipeline/result_relay.h"
#include "support/app_fixture.h"
#include "support/clipboard_data.h"
#include "support/stream_fixture.h"

namespace velorin {
namespace {

using namespace std::chrono_literals;
using fake::FakeSourceApp;
using testing::names_of;
using testing::picture;
using testing::png_data;
using testing::text_data;

constexpr NativeWindow kPasteTarget = 0x4242;
constexpr NativeWindow kClipboardManager = 0x7777;  // reads every new content at once
const char* const kWindowNote = "Could not paste \u2013 the result is in the window.";
const char* const kCopyNote = "Could not paste \u2013 copy the result with the Copy button.";

// How the desktop looks when the paste starts.
struct Desktop {
  bool elevated = false;
  bool keys_held = false;
  bool no_front_process = false;  // the window in front names no process
  bool target_remembered = true;
  bool target_refuses_focus = false;
  bool clipboard_refuses = false;  // another program holds the clipboard throughout
  size_t clipboard_refuses_next = 0;
  ClipboardData before = text_data("password123");
  Duration source_reads_after = 30ms;  // after Ctrl+V
};

// Longer than a paste waits for the window to take the text.
constexpr auto kBusyPastTheLimit = 3500ms;

class PasteBack : public ::testing::Test {
 protected:
  void TearDown() override {
    if (f) {
      EXPECT_FALSE(f->app->clipboard_busy()) << "the busy flag was left taken";
    }
  }

  // A fresh program and desktop for each case.
  void set_up(const Desktop& d) {
    source.reset();
    f = std::make_unique<testing::AppFixture>();
    f->register_state();
    testing::create_window(f->fake.windows, "result");
    auto& fake = f->fake;
    fake.foreground.set_current(0x1);  // some other window, until the target is activated
    fake.foreground.set_process(0x1, {7, false, false});
    if (!d.no_front_process) fake.foreground.set_process(kPasteTarget, {42, d.elevated, false});
    if (d.target_refuses_focus) fake.foreground.refuse_activation(kPasteTarget);
    if (d.target_remembered) f->app->state().target_window = kPasteTarget;
    if (d.keys_held) fake.keyboard.set_modifiers({.ctrl = true});
    fake.clipboard.set_content(d.before);
    if (d.clipboard_refuses) fake.clipboard.fail_writes(true);
    if (d.clipboard_refuses_next) fake.clipboard.fail_next_writes(d.clipboard_refuses_next);
    source = std::make_unique<FakeSourceApp>(
        fake.keyboard, fake.clipboard, fake.clock,
        FakeSourceApp::Script{.delay = d.source_reads_after, .window = kPasteTarget});
  }
  void expect_clipboard(const ClipboardData& expected) {
    const ClipboardData now = f->fake.clipboard.content();
    EXPECT_EQ(now.text, expected.text);
    EXPECT_EQ(now.png, expected.png);
    if (expected.png) {
      EXPECT_EQ(now.dib, encode_dib_v5(picture())) << "the bitmap form is back";
    }
  }
  testing::WindowEvents events() { return testing::result_events(f->fake); }
  // What the target pasted when it got to the keys: nothing at all, or nothing after it was
  // busy past the limit.
  std::vector<std::optional<std::string>> late_paste(const Desktop& d) {
    if (d.source_reads_after != kBusyPastTheLimit) return {};
    f->fake.clock.advance(kBusyPastTheLimit);
    return {std::nullopt};
  }

  std::unique_ptr<testing::AppFixture> f;
  // After the fixture, so it goes first: it unhooks from the fixture's keyboard.
  std::unique_ptr<FakeSourceApp> source;
};

// The paste's own chord alone is refused a late read; a newer run stops a paste on its way; a
// window whose selection was taken over gets no paste. Suites of their own, on the same fixture.
class PasteBackUnread : public PasteBack {};
class PasteBackNewerRun : public PasteBack {};
class PasteBackSelectionGone : public PasteBack {};

TEST_F(PasteBack, OutcomesOnTheDesktop) {
  struct Case {
    const char* name;
    Desktop desktop;
    PasteOutcome outcome;
    bool ctrl_v;
    bool clipboard_touched;
  };
  const Case cases[] = {
      {"text on the clipboard", {}, PasteOutcome::Pasted, true, true},
      {"image on the clipboard", {.before = png_data(picture())}, PasteOutcome::Pasted, true, true},
      {"empty clipboard", {.before = {}}, PasteOutcome::Pasted, true, true},
      {"window of no known process", {.no_front_process = true}, PasteOutcome::Pasted, true, true},
      {"elevated", {.elevated = true}, PasteOutcome::Elevated, false, false},
      {"keys held", {.keys_held = true}, PasteOutcome::KeysHeld, false, false},
      {"clipboard held by another program",
       {.clipboard_refuses = true},
       PasteOutcome::NotPasted,
       false,
       true},
      {"clipboard held for the whole write",
       {.clipboard_refuses_next = 6},
       PasteOutcome::NotPasted,
       false,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_up(c.desktop);
    f->fake.foreground.set_current(kPasteTarget);
    const SteadyTime start = f->fake.clock.now();
    EXPECT_EQ(paste_back(*f->app, "Answer"), c.outcome);
    EXPECT_FALSE(f->app->clipboard_busy());
    EXPECT_EQ(f->fake.keyboard.chords(),
              c.ctrl_v ? std::vector<Chord>{Chord::CtrlV} : std::vector<Chord>{});
    if (!c.clipboard_touched) {
      EXPECT_EQ(f->fake.clipboard.writes(), 0u);
    }
    if (c.outcome == PasteOutcome::KeysHeld) {
      EXPECT_GE(f->fake.clock.now() - start, Duration(800ms));
    }
    if (c.ctrl_v) {
      EXPECT_EQ(source->pasted(), (std::vector<std::optional<std::string>>{"Answer"}));
    } else {
      EXPECT_TRUE(source->pasted().empty());
    }
    expect_clipboard(c.desktop.before);
  }
}

// The window in front takes the text when it gets to it: the user's clipboard goes back only
// then, or at the limit, and a paste that comes after that gets nothing, not the clipboard put
// back.
TEST_F(PasteBack, TheClipboardComesBackOnceTheWindowTookTheText) {
  struct Case {
    const char* name;
    Duration reads_after;
    bool manager_reads;  // a clipboard manager takes every new content at once
    PasteOutcome outcome;
    std::optional<std::string> pasted;
    Duration returns_before;
  };
  const Case cases[] = {
      {"at once", 30ms, false, PasteOutcome::Pasted, "Answer", 400ms},
      {"busy for 1.2 s", 1200ms, false, PasteOutcome::Pasted, "Answer", 1600ms},
      {"just within the limit", 2900ms, false, PasteOutcome::Pasted, "Answer", 3300ms},
      {"busy for 1.2 s beside a clipboard manager", 1200ms, true, PasteOutcome::Pasted, "Answer",
       1600ms},
      {"past the limit", kBusyPastTheLimit, false, PasteOutcome::NotTaken, std::nullopt, 3300ms},
      {"past the limit beside a clipboard manager", kBusyPastTheLimit, true, PasteOutcome::NotTaken,
       std::nullopt, 3300ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_up({.source_reads_after = c.reads_after});
    auto& fake = f->fake;
    fake.foreground.set_current(kPasteTarget);
    std::optional<std::string> managed;
    if (c.manager_reads)
      fake.clock.call_after(1ms,
                            [&] { managed = fake.clipboard.read_text_as(kClipboardManager, 0); });
    const SteadyTime start = fake.clock.now();
    EXPECT_EQ(paste_back(*f->app, "Answer"), c.outcome);
    EXPECT_LT(fake.clock.now() - start, c.returns_before);
    expect_clipboard(text_data("password123"));
    if (c.manager_reads) {
      EXPECT_EQ(managed, "Answer");
    }
    // A late paste happens meanwhile.
    if (const Duration left = c.reads_after + 10ms - (fake.clock.now() - start); left > 0ns)
      fake.clock.advance(left);
    EXPECT_EQ(source->pasted(), (std::vector<std::optional<std::string>>{c.pasted}));
    EXPECT_EQ(fake.keyboard.chords(), std::vector<Chord>{Chord::CtrlV});
  }
}

TEST_F(PasteBack, AfterALatePasteWasRefusedTheWindowGetsTheClipboardAgain) {
  set_up({.source_reads_after = kBusyPastTheLimit});
  auto& fake = f->fake;
  fake.foreground.set_current(kPasteTarget);
  const SteadyTime start = fake.clock.now();
  ASSERT_EQ(paste_back(*f->app, "Answer"), PasteOutcome::NotTaken);
  // The late paste, and the second form it asks for a moment later: nothing either time.
  fake.clock.advance(start + kBusyPastTheLimit + 10ms - fake.clock.now());
  EXPECT_EQ(source->pasted(), (std::vector<std::optional<std::string>>{std::nullopt}));
  fake.clock.advance(500ms);
  const KeyTime chord = fake.keyboard.key_times().back();
  EXPECT_EQ(fake.clipboard.read_text_as(kPasteTarget, chord), std::nullopt);
  // Another program is not kept from the clipboard, and the window's own next paste is not.
  EXPECT_EQ(fake.clipboard.read_text_as(kClipboardManager, chord), "password123");
  EXPECT_EQ(fake.clipboard.read_text_as(kPasteTarget, fake.keyboard.time_now()), "password123");
}

// Keys the window never reads (a widget that does not paste): only a read of those keys would
// get nothing, never one of the user's own later Ctrl+V there.
TEST_F(PasteBackUnread, APasteNeverReadLeavesTheUsersOwnNextPasteAlone) {
  set_up({.source_reads_after = std::chrono::hours(1)});
  auto& fake = f->fake;
  fake.foreground.set_current(kPasteTarget);
  ASSERT_EQ(paste_back(*f->app, "Answer"), PasteOutcome::NotTaken);
  const KeyTime chord = fake.keyboard.key_times().back();
  struct Read {
    const char* name;
    KeyTime key;
    std::optional<std::string> gets;
  };
  const Read reads[] = {
      {"the user's Ctrl+V a moment later", fake.keyboard.time_now(), "password123"},
      {"a read that names no key", 0, "password123"},
      {"a read of the program's own keys", chord, std::nullopt},
      {"a read of a key before them", chord - 5, std::nullopt},
  };
  for (const Read& r : reads) {
    SCOPED_TRACE(r.name);
    fake.clock.advance(100ms);
    EXPECT_EQ(fake.clipboard.read_text_as(kPasteTarget, r.key), r.gets);
  }
  EXPECT_TRUE(source->pasted().empty());
}

TEST_F(PasteBack, ALatePasteIsRefusedForAWhileOnly) {
  set_up({.source_reads_after = 40s});
  auto& fake = f->fake;
  fake.foreground.set_current(kPasteTarget);
  ASSERT_EQ(paste_back(*f->app, "Answer"), PasteOutcome::NotTaken);
  fake.clock.advance(40s);
  EXPECT_EQ(source->pasted(), (std::vector<std::optional<std::string>>{"password123"}))
      << "the window's paste half a minute later";
}

TEST_F(PasteBack, ANewContentEndsTheRefusal) {
  set_up({.source_reads_after = kBusyPastTheLimit});
  auto& fake = f->fake;
  fake.foreground.set_current(kPasteTarget);
  ASSERT_EQ(paste_back(*f->app, "Answer"), PasteOutcome::NotTaken);
  fake.clipboard.set_content(text_data("copied meanwhile"));
  fake.clock.advance(kBusyPastTheLimit);
  EXPECT_EQ(source->pasted(), (std::vector<std::optional<std::string>>{"copied meanwhile"}));
}

TEST_F(PasteBack, AnotherClipboardUserIsWaitedFor) {
  set_up({});
  f->fake.foreground.set_current(kPasteTarget);
  std::optional<ClipboardLease> capture = ClipboardLease::try_take(*f->app);
  ASSERT_TRUE(capture);  // a capture holds the clipboard
  f->fake.clock.call_after(300ms, [&capture] { capture.reset(); });
  EXPECT_EQ(paste_back(*f->app, "Answer"), PasteOutcome::Pasted);
  EXPECT_EQ(source->pasted(), (std::vector<std::optional<std::string>>{"Answer"}));
}

TEST_F(PasteBack, AClipboardUserThatNeverEndsMakesThePasteFail) {
  set_up({});
  f->fake.foreground.set_current(kPasteTarget);
  std::optional<ClipboardLease> stuck = ClipboardLease::try_take(*f->app);
  ASSERT_TRUE(stuck);
  const SteadyTime start = f->fake.clock.now();
  EXPECT_EQ(paste_back(*f->app, "Answer"), PasteOutcome::NotPasted);
  EXPECT_LT(f->fake.clock.now() - start, Duration(10s));
  EXPECT_TRUE(f->fake.keyboard.chords().empty());
  EXPECT_EQ(f->fake.clipboard.writes(), 0u);
  expect_clipboard(text_data("password123"));
  stuck.reset();
}

TEST_F(PasteBack, InlineAnswers) {
  struct Case {
    const char* name;
    Desktop desktop;
    std::string answer;
    std::optional<std::string> pasted;  // none: the window shows the answer
    bool note;
    bool activated;
  };
  const std::string refusal = "ERROR_TEXT_INCOMPATIBLE_WITH_REQUEST\nSUGGEST: santrauka";
  const Case cases[] = {
      {"pasted, trimmed", {}, "\n Fixed text.\n\n", "Fixed text.", false, true},
      {"elevated target", {.elevated = true}, "\nFixed.\n", std::nullopt, true, true},
      {"keys held", {.keys_held = true}, "Fixed.", std::nullopt, true, true},
      {"no target remembered", {.target_remembered = false}, "Fixed.", std::nullopt, true, false},
      {"target not brought forward",
       {.target_refuses_focus = true},
       "Fixed.",
       std::nullopt,
       true,
       true},
      {"clipboard write fails", {.clipboard_refuses = true}, "Fixed.", std::nullopt, true, true},
      {"target busy past the limit",
       {.source_reads_after = kBusyPastTheLimit},
       "Fixed.",
       std::nullopt,
       true,
       true},
      {"refusal marker", {}, refusal, std::nullopt, false, false},
      {"blank answer", {}, " \n\xC2\xA0", std::nullopt, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_up(c.desktop);
    RunOptions options;
    options.style = "formal";
    const uint64_t run = begin_run(f->app->state().runner).run_id;
    paste_inline_answer(*f->app, InlineAnswer{run,
                                              RunRequest{.mode = Mode::Rewrite,
                                                         .text = "orig",
                                                         .options = options,
                                                         .place = Place::Inline},
                                              c.answer, 1234});
    const auto sent = events();
    const auto activations = f->fake.foreground.activations();
    EXPECT_EQ(std::count(activations.begin(), activations.end(), kPasteTarget),
              c.activated ? 1 : 0);
    expect_clipboard(c.desktop.before);
    if (c.pasted) {
      EXPECT_EQ(source->pasted(), (std::vector<std::optional<std::string>>{*c.pasted}));
      EXPECT_TRUE(sent.empty()) << "a pasted answer sent " << sent.size() << " events";
      EXPECT_FALSE(f->fake.windows.window("result")->visible);
      continue;
    }
    EXPECT_EQ(source->pasted(), late_paste(c.desktop));
    std::vector<std::string> expected = {"run:start", "run:text"};
    if (c.note) expected.push_back("run:note");
    expected.push_back("run:done");
    ASSERT_EQ(names_of(sent), expected);
    EXPECT_EQ(sent[0].second["runId"], run);
    EXPECT_EQ(sent[0].second["place"], "window");
    EXPECT_EQ(sent[0].second["original"], "orig");
    EXPECT_EQ(sent[0].second["options"]["style"], "formal");
    EXPECT_EQ(sent[1].second["chunk"], c.answer) << "the window shows the answer untrimmed";
    if (c.note) {
      EXPECT_EQ(sent[2].second["message"], kWindowNote);
    }
    EXPECT_EQ(sent.back().second, (ordered_json{{"ms", 1234}, {"runId", run}}));
    EXPECT_TRUE(f->fake.windows.window("result")->visible);
    EXPECT_EQ(f->app->state().current_run.copy()->run_id, run);
  }
}

// The hotkey pressed again over the selection still in place begins a newer run: the answer
// whose paste is on its way gives way to it, until the paste has the clipboard. From then on
// the newer press's capture finds the clipboard taken and gives up, so the answer on its way is
// the last one to come.
TEST_F(PasteBackNewerRun, ANewerRunStopsAnInlinePasteOnItsWay) {
  struct Case {
    const char* name;
    std::optional<Duration> newer_run_after;  // from the start; none: before it
    bool capture_holds_clipboard;             // until the newer run begins
    bool keys_held_for_a_while;               // the user's hand still on the hotkey
    bool activated;
    bool pasted;
  };
  const Case cases[] = {
      {"before the paste starts", std::nullopt, false, false, false, false},
      {"while the window is brought forward", 100ms, false, false, true, false},
      {"while the newer press captures", 300ms, true, false, true, false},
      {"once the paste has the clipboard", 200ms, false, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_up({});
    auto& fake = f->fake;
    Guarded<Runner>& runner = f->app->state().runner;
    const uint64_t run = begin_run(runner).run_id;
    std::optional<ClipboardLease> capture =
        c.capture_holds_clipboard ? ClipboardLease::try_take(*f->app) : std::nullopt;
    if (c.keys_held_for_a_while) {
      fake.keyboard.set_modifiers({.ctrl = true, .shift = true});
      fake.keyboard.change_modifiers_after(fake.clock, 400ms, {});
    }
    if (!c.newer_run_after) {
      (void)begin_run(runner);
    } else {
      fake.clock.call_after(*c.newer_run_after, [&] {
        (void)begin_run(runner);
        capture.reset();
      });
    }
    paste_inline_answer(
        *f->app,
        InlineAnswer{run,
                     RunRequest{.mode = Mode::Proofread, .text = "orig", .place = Place::Inline},
                     "Fixed.", 10});
    const auto activations = fake.foreground.activations();
    EXPECT_EQ(std::count(activations.begin(), activations.end(), kPasteTarget),
              c.activated ? 1 : 0);
    EXPECT_EQ(source->pasted(), c.pasted ? std::vector<std::optional<std::string>>{"Fixed."}
                                         : std::vector<std::optional<std::string>>{});
    if (!c.pasted) {
      EXPECT_TRUE(fake.keyboard.chords().empty());
      EXPECT_EQ(fake.clipboard.writes(), 0u) << "the clipboard is the newer run's";
    }
    EXPECT_TRUE(events().empty()) << "the newer run has the window";
    EXPECT_FALSE(fake.windows.window("result")->visible);
    expect_clipboard(text_data("password123"));
  }
}

// A clipboard manager that keeps the highlighted selection in step with the clipboard takes it
// over after a copy, and the window drops its highlight with it: Ctrl+V there would put the
// answer beside the old text. A window whose program held the selection when its text was
// taken is pasted into only while it holds it still; one that never held it (an address bar)
// as ever.
TEST_F(PasteBackSelectionGone, AWindowWhoseSelectionWasTakenOverGetsTheAnswerInTheResultWindow) {
  constexpr NativeWindow kTargetsClipboardWindow = 0x4243;  // another window of its program
  struct Case {
    const char* name;
    bool held_when_taken;
    NativeWindow owner_at_paste;  // of the highlighted selection
    bool pasted;
  };
  const Case cases[] = {
      {"still held by the window's program", true, kTargetsClipboardWindow, true},
      {"taken over by a clipboard manager", true, kClipboardManager, false},
      {"dropped", true, 0, false},
      {"never held by the window's program", false, kClipboardManager, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_up({});
    auto& fake = f->fake;
    fake.foreground.set_program(kPasteTarget, 1);
    fake.foreground.set_program(kTargetsClipboardWindow, 1);
    fake.foreground.set_program(kClipboardManager, 2);
    fake.clipboard.set_selection(c.owner_at_paste, "Klaidingas sakinys.");
    *f->app->selection_source().lock() = {c.held_when_taken ? kPasteTarget : 0, "orig"};
    paste_inline_answer(
        *f->app,
        InlineAnswer{begin_run(f->app->state().runner).run_id,
                     RunRequest{.mode = Mode::Proofread, .text = "orig", .place = Place::Inline},
                     "Fixed.", 10});
    expect_clipboard(text_data("password123"));
    if (c.pasted) {
      EXPECT_EQ(source->pasted(), (std::vector<std::optional<std::string>>{"Fixed."}));
      EXPECT_TRUE(events().empty());
      continue;
    }
    EXPECT_TRUE(fake.keyboard.chords().empty());
    EXPECT_EQ(fake.clipboard.writes(), 0u);
    const auto sent = events();
    ASSERT_EQ(names_of(sent),
              (std::vector<std::string>{"run:start", "run:text", "run:note", "run:done"}));
    EXPECT_EQ(sent[2].second["message"], kWindowNote);
    EXPECT_TRUE(fake.windows.window("result")->visible);
  }
}

TEST_F(PasteBack, PasteOnRequest) {
  struct Case {
    const char* name;
    Desktop desktop;
    bool current_run;
    bool pasted;
  };
  const Case cases[] = {
      {"pasted", {}, true, true},
      {"source window closed", {.target_remembered = false}, true, false},
      {"elevated", {.elevated = true}, true, false},
      {"keys held", {.keys_held = true}, true, false},
      {"clipboard write fails", {.clipboard_refuses = true}, true, false},
      {"target busy past the limit", {.source_reads_after = kBusyPastTheLimit}, true, false},
      {"no run since start-up", {.target_remembered = false}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_up(c.desktop);
    if (c.current_run)
      emit_run_start(*f->app, 5,
                     RunRequest{.mode = Mode::Proofread, .text = "x", .place = Place::Window});
    ASSERT_TRUE(show_result_window(*f->app));
    const size_t before = events().size();

    EXPECT_EQ(paste_result_into_target(*f->app, "  Text as copied\n"), c.pasted);
    const auto sent = events();
    expect_clipboard(c.desktop.before);
    if (c.pasted) {
      EXPECT_EQ(source->pasted(), (std::vector<std::optional<std::string>>{"  Text as copied\n"}));
      EXPECT_EQ(sent.size(), before);
      EXPECT_FALSE(f->fake.windows.window("result")->visible);
      continue;
    }
    EXPECT_EQ(source->pasted(), late_paste(c.desktop));
    EXPECT_TRUE(f->fake.windows.window("result")->visible) << "the window did not come back";
    if (c.current_run) {
      ASSERT_EQ(sent.size(), before + 1);
      EXPECT_EQ(sent.back().first, "run:note");
      EXPECT_EQ(sent.back().second, (ordered_json{{"message", kCopyNote}, {"runId", 5}}));
    } else {
      EXPECT_EQ(sent.size(), before);
    }
  }
}

// A desktop whose key injection fails (no XTest, say).
class DeadKeyboard final : public Keyboard {
 public:
  Result<KeyTime> send_chord(Chord) override { return fail("the keys could not be sent"); }
  ModifierState modifiers() override { return {}; }
};

TEST_F(PasteBack, KeysThatCannotBeSentAreNotAPaste) {
  DeadKeyboard keyboard;
  testing::AppFixture dead({.wrap_ports = [&keyboard](Platform p) {
    return replace_ports(p, {.keyboard = &keyboard});
  }});
  dead.register_state(default_settings());
  fake::FakePlatform& fake = dead.fake;
  App& app = *dead.app;
  testing::create_window(fake.windows, "result");
  fake.foreground.set_process(kPasteTarget, {42, false, false});
  app.state().target_window = kPasteTarget;
  fake.clipboard.set_content(text_data("password123"));

  fake.foreground.set_current(kPasteTarget);
  EXPECT_EQ(paste_back(app, "Answer"), PasteOutcome::NotPasted);
  EXPECT_FALSE(app.clipboard_busy());
  EXPECT_EQ(fake.clipboard.content().text, "password123");

  paste_inline_answer(
      app, InlineAnswer{begin_run(app.state().runner).run_id,
                        RunRequest{.mode = Mode::Proofread, .text = "orig", .place = Place::Inline},
                        "Answer", 10});
  EXPECT_EQ(names_of(testing::result_events(fake)),
            (std::vector<std::string>{"run:start", "run:text", "run:note", "run:done"}));
  EXPECT_EQ(fake.clipboard.content().text, "password123");
}

}  // namespace
}  // namespace velorin
