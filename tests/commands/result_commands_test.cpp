/*
 * Covers the commands behind the result window: replaying a run to a page that has just become
 * ready, cancelling, copying, listing modes, rerunning and pasting. Most tests announce a run with
 * emit_run_start, which sets the state that result_ready and rerun later read, and then call the
 * command as the page would. Events reach the page through the main loop's queue, so the tests run
 * what is pending before they count or compare. The rerun tests use a scripted HTTP client, and
 * the paste tests use real worker threads.
 */
#include "commands/result_commands.h"

#include <gtest/gtest.h>

#include "core/runner.h"
#include "pipeline/result_relay.h"
#include "pipeline/run_events.h"
#include "support/app_fixture.h"
#include "support/scripted_http.h"

namespace velorin {
namespace {

using testing::AppFixture;

// Uses EXPECT, not ASSERT, because a fatal assertion cannot be used in a function that returns a
// value.
CommandReply ready(AppFixture& f) {
  const CommandReply reply = f.call("result", "result_ready", json::object());
  EXPECT_TRUE(reply.ok) << reply.error;
  return reply;
}

TEST(ResultReady, ReplaysTheLatestRunAndOnlyItsEvents) {
  AppFixture f;
  f.register_state(default_settings());
  App& app = *f.app;
  EXPECT_EQ(ready(f).value, nullptr);

  // Only the tone is set, so the expected announcement also proves that unset options are written
  // as null and not left out.
  RunOptions options;
  options.tone = "šiltas";
  emit_run_start(app, 4,
                 RunRequest{.mode = Mode::Reply,
                            .text = "Labas",
                            .options = options,
                            .place = Place::Window,
                            .image = std::string("png")});
  // Started, nothing streamed yet: the announcement as "run:start" has it, written in order,
  // and no event. The image is never part of it.
  EXPECT_EQ(ready(f).value.dump(),
            R"({"start":{"runId":4,"mode":"atsakymas","name":"Reply to e-mail","hotkey":null,)"
            R"("original":"Labas","output":"plain","options":{"tone":"šiltas","style":null,)"
            R"("direction":null,"context":null,"previous":null,"shorter":null},)"
            R"("place":"window"},"events":[]})");

  // Four of these five events belong to run 4, the announced one. The event of run 3 must be
  // missing from the replay, while the others keep the order in which they were emitted, with the
  // two text chunks left separate.
  emit_to_result(app, 4, "run:text", json{{"chunk", "Sveiki"}, {"runId", 4}});
  emit_to_result(app, 3, "run:text", json{{"chunk", "late"}, {"runId", 3}});  // an older run's
  emit_to_result(app, 4, "run:note", json{{"message", "n"}, {"runId", 4}});
  emit_to_result(app, 4, "run:text", json{{"chunk", "!"}, {"runId", 4}});
  emit_to_result(app, 4, "run:done", json{{"ms", 12}, {"runId", 4}});
  // The replay holds what the window was sent before it: the main loop's turn sends them.
  f.fake.main_loop.run_pending();
  const ordered_json ended = ready(f).value;
  EXPECT_EQ(ended["start"]["runId"], 4);
  EXPECT_EQ(ended["events"].dump(),
            R"([["run:text",{"chunk":"Sveiki","runId":4}],["run:note",{"message":"n","runId":4}],)"
            R"(["run:text",{"chunk":"!","runId":4}],["run:done",{"ms":12,"runId":4}]])");
  EXPECT_EQ(ready(f).value, ended);  // asking changes nothing

  // Announcing run 5 replaces both the start and the stored events: afterwards the replay holds
  // the single error of run 5 and none of the four events of run 4.
  emit_run_start(app, 5,
                 RunRequest{.mode = Mode::Summary, .text = "kitas", .place = Place::Browser});
  send_error(app, 5, "network", "No connection", "Check the connection.");
  f.fake.main_loop.run_pending();
  const ordered_json next = ready(f).value;
  EXPECT_EQ(next["start"]["runId"], 5);
  // The hotkey comes from the default settings for the mode. It was null for the reply mode above,
  // so both forms are covered.
  EXPECT_EQ(next["start"]["hotkey"], "Ctrl+Shift+1");
  EXPECT_EQ(next["start"]["place"], "browser");
  ASSERT_EQ(next["events"].size(), 1u);
  EXPECT_EQ(next["events"][0][0], "run:error");
  EXPECT_EQ(next["events"][0][1]["kind"], "network");
}

// The announcement and the event buffer are separate pieces of state, each with its own run id, so
// a reader can find them out of step. Here the announcement is for run 8 and the buffer still
// belongs to run 7; the reply must give an empty array, not the older text.
TEST(ResultReady, AnAnnouncementWhoseBufferIsNotYetItsOwnReplaysNothingOfTheOlderRun) {
  AppFixture f;
  f.register_state(Settings{});
  AppState& state = f.app->state();
  RunStart run;
  run.run_id = 8;
  state.current_run.set(run);
  state.result_events.set(ResultBuffer{7, {{"run:text", json{{"chunk", "old"}, {"runId", 7}}}}});
  EXPECT_EQ(ready(f).value["events"], ordered_json::array());
}

TEST(Cancel, StopsOnlyTheLatestRun) {
  AppFixture f;
  f.register_state(Settings{});
  Guarded<Runner>& runner = f.app->state().runner;
  // The second begin_run makes the first ticket outdated. Cancelling by the older id must
  // therefore do nothing, yet still reply without an error, since a page may ask late.
  const RunTicket older = begin_run(runner);
  const RunTicket latest = begin_run(runner);

  CommandReply reply = f.call("result", "cancel", {{"runId", older.run_id}});
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.value, nullptr);
  // Checked before the second call, as that one stops this same token.
  EXPECT_FALSE(latest.token.stop_requested());

  reply = f.call("result", "cancel", {{"runId", latest.run_id}});
  EXPECT_EQ(reply.value, nullptr);
  EXPECT_TRUE(latest.token.stop_requested());
  EXPECT_TRUE(is_current_run(runner, latest.run_id));  // cancelled, not replaced
}

TEST(CopyResult, PutsTheTextOnTheClipboardAndRepliesNullEvenWhenItCannot) {
  AppFixture f;
  f.register_state(Settings{});
  CommandReply reply = f.call("result", "copy_result", {{"text", "Atsakymas ✓"}});
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.value, nullptr);
  EXPECT_EQ(f.fake.clipboard.content().text, "Atsakymas ✓");

  // With writes failing, the reply is the same as before; that the copy did not happen shows only
  // in the clipboard, which still holds the first text.
  f.fake.clipboard.fail_writes(true);
  reply = f.call("result", "copy_result", {{"text", "kitas"}});
  EXPECT_TRUE(reply.ok) << reply.error;
  EXPECT_EQ(reply.value, nullptr);
  EXPECT_EQ(f.fake.clipboard.content().text, "Atsakymas ✓");
}

TEST(ListModes, TheTenModesInTheirOrderWhateverTheSettingsSay) {
  Settings settings = default_settings();
  // One mode is switched off and another is missing from the settings altogether. Both must still
  // be listed, in their usual places, so the list cannot be built from the settings.
  settings.modes[Mode::Scam].enabled = false;
  settings.modes.erase(Mode::Translate);
  AppFixture f;
  f.register_state(settings);
  const CommandReply reply = f.call("menu", "list_modes", json::object());
  ASSERT_TRUE(reply.ok) << reply.error;
  EXPECT_EQ(reply.value.dump(),
            R"([{"id":"santrauka","name":"Summary","output":"markdown"},)"
            R"({"id":"vienu_sakiniu","name":"One sentence","output":"plain"},)"
            R"({"id":"faktu_patikra","name":"Fact check","output":"markdown"},)"
            R"({"id":"laisko_analize","name":"E-mail analysis","output":"json"},)"
            R"({"id":"atsakymas","name":"Reply to e-mail","output":"plain",)"
            R"("sharesRowWith":"laisko_analize"},)"
            R"({"id":"scam","name":"Is it a scam?","output":"json"},)"
            R"({"id":"paaiskink","name":"Explain simply","output":"markdown"},)"
            R"({"id":"istaisyti","name":"Proofread","output":"plain"},)"
            R"({"id":"perrasyti","name":"Rewrite","output":"plain","sharesRowWith":"istaisyti"},)"
            R"({"id":"vertimas","name":"Translate","output":"plain"}])");
}

// A rerun starts a real run, so the App needs an HTTP client; the scripted one has no answer
// and every run it gets ends in a connection error.
class Rerun : public ::testing::Test {
 protected:
  Rerun() : f(http) {
    f.register_state();
    testing::create_window(f.fake.windows, "result");
  }

  // Collects the payloads of every "run:start" sent to the result window so far, oldest first. The
  // list is never reset, so callers compare its size before and after a command.
  std::vector<ordered_json> announcements() {
    std::vector<ordered_json> out;
    for (const auto& [name, payload] : f.fake.pages.events_of("result"))
      if (name == "run:start") out.push_back(payload);
    return out;
  }

  // Must be declared before the fixture: members are initialised in declaration order, and the
  // constructor hands this client to f.
  std::shared_ptr<testing::ScriptedHttp> http = std::make_shared<testing::ScriptedHttp>();
  testing::AppFixture f;
};

TEST_F(Rerun, WithNothingAnnouncedNothingStarts) {
  const CommandReply reply =
      f.call("result", "rerun", {{"mode", "scam"}, {"options", json::object()}});
  EXPECT_TRUE(reply.ok) << reply.error;
  EXPECT_EQ(reply.value, nullptr);
  // Checks all events of the window, not just announcements, so an error or a note sent in place
  // of a run would fail the test too.
  EXPECT_TRUE(f.fake.pages.events_of("result").empty());
  EXPECT_TRUE(http->requests().empty());
  EXPECT_FALSE(f.app->state().current_run.copy().has_value());
}

struct RerunCase {
  const char* what;
  // The mode announced for the run being repeated. It differs from expected_mode only where the
  // arguments name another one.
  Mode mode;  // of the repeated run
  std::string original;
  std::optional<std::string> image;
  Place place;
  json args;
  Mode expected_mode;
  // The whole options object as it is serialised, so the order of the keys counts and a value
  // carried over from the earlier run would show.
  const char* expected_options;
};

TEST_F(Rerun, RepeatsTheLatestInputInTheWindowWithTheGivenModeAndOnlyTheGivenOptions) {
  // Given to every repeated run, and expected in none of the reruns: options come from the
  // arguments alone. The tone " a " in one case also shows that a value is passed on untrimmed,
  // and "other" that an unknown key is dropped.
  RunOptions had;
  had.tone = "oficialus";
  had.shorter = "ilgas";
  const char* none =
      R"({"tone":null,"style":null,"direction":null,"context":null,"previous":null,"shorter":null})";
  const RerunCase cases[] = {
      {"no mode: the run's own; no fallback to its options",
       Mode::Proofread,
       "Tekstas su klaida",
       std::nullopt,
       Place::Window,
       {{"options", json::object()}},
       Mode::Proofread,
       none},
      {"mode null",
       Mode::Proofread,
       "x",
       std::nullopt,
       Place::Window,
       {{"mode", nullptr}, {"options", {{"style", "trumpiau"}, {"other", 1}}}},
       Mode::Proofread,
       R"({"tone":null,"style":"trumpiau","direction":null,"context":null,"previous":null,)"
       R"("shorter":null})"},
      {"another mode",
       Mode::Proofread,
       "x",
       std::nullopt,
       Place::Window,
       {{"mode", "perrasyti"}, {"options", {{"tone", " a "}}}},
       Mode::Rewrite,
       R"({"tone":" a ","style":null,"direction":null,"context":null,"previous":null,)"
       R"("shorter":null})"},
      {"a browser run comes back in the window",
       Mode::Summary,
       "ilgas tekstas",
       std::nullopt,
       Place::Browser,
       {{"options", json::object()}},
       Mode::Summary,
       none},
      {"a screen-area run keeps its image",
       Mode::Scam,
       "",
       std::string("iVBORw0KGgo="),
       Place::Window,
       {{"options", json::object()}},
       Mode::Scam,
       none},
      {"the view's runId is ignored",
       Mode::Explain,
       "y",
       std::nullopt,
       Place::Window,
       {{"runId", 1}, {"options", json::object()}},
       Mode::Explain,
       none},
  };
  for (const RerunCase& c : cases) {
    SCOPED_TRACE(c.what);
    AppState& state = f.app->state();
    // The ticket is kept so that its token can show, after the command, that starting the rerun
    // stopped the run it repeats.
    const RunTicket repeated = begin_run(state.runner);  // still streaming
    emit_run_start(*f.app, repeated.run_id,
                   RunRequest{.mode = c.mode,
                              .text = c.original,
                              .options = had,
                              .place = c.place,
                              .image = c.image});
    // Delivers the repeated run's own announcement first; otherwise it would be counted among
    // those the rerun sends.
    f.fake.main_loop.run_pending();
    // Hidden on purpose, so that the window being visible at the end is the work of the rerun.
    ASSERT_TRUE(f.fake.windows.hide("result"));
    const size_t requests_before = http->requests().size();
    const size_t before = announcements().size();

    const CommandReply reply = f.call("result", "rerun", c.args);
    EXPECT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(reply.value, nullptr);

    EXPECT_TRUE(repeated.token.stop_requested());
    const auto sent = announcements();
    // Exactly one new announcement, and it has to exist before the last element is read.
    ASSERT_EQ(sent.size(), before + 1);
    const ordered_json& start = sent.back();
    // The new run takes the next id from the runner. This is also what shows that a "runId" among
    // the arguments has no effect.
    EXPECT_EQ(start["runId"], repeated.run_id + 1);
    EXPECT_EQ(start["mode"], mode_id(c.expected_mode));
    EXPECT_EQ(start["original"], c.original);
    EXPECT_EQ(start["options"].dump(), c.expected_options);
    EXPECT_EQ(start["place"], "window");
    // Read from the state because the announcement sent to the page never contains the image.
    EXPECT_EQ(state.current_run.copy()->asked.image, c.image);
    EXPECT_TRUE(f.fake.windows.window("result")->visible);

    // The request itself carries the same input.
    const auto requests = http->requests();
    // Guards the index below: requests_before is the position of the first request made since the
    // command was called.
    ASSERT_GT(requests.size(), requests_before);
    const json body = json::parse(requests[requests_before].body, nullptr, false);
    EXPECT_EQ(body["mode"], mode_id(c.expected_mode));
    EXPECT_EQ(body["text"], c.original);
    // A run without an image sends an explicit null, so the field is expected in either case.
    EXPECT_EQ(body["image"], c.image ? json(*c.image) : json(nullptr));
  }
}

// Once the current run is cleared, a rerun behaves as if nothing had ever been announced: a null
// reply and no new announcement.
TEST_F(Rerun, AnInlineRunLeavesNothingToRepeat) {
  emit_run_start(*f.app, begin_run(f.app->state().runner).run_id,
                 RunRequest{.mode = Mode::Proofread, .text = "x", .place = Place::Window});
  clear_current_run(*f.app);
  f.fake.main_loop.run_pending();
  const size_t before = announcements().size();
  EXPECT_EQ(f.call("result", "rerun", {{"options", json::object()}}).value, nullptr);
  EXPECT_EQ(announcements().size(), before);
}

// Pasting waits on the blocking pool, so these run on real threads; the test thread is the
// main thread and pumps it.
class PasteResult : public ::testing::Test {
 protected:
  // An arbitrary non-zero handle, since zero is what a test uses for no remembered target.
  static constexpr NativeWindow kTarget = 0x5000;

  PasteResult() {
    f.register_state(Settings{});
    testing::create_window(f.fake.windows, "result");
    EXPECT_TRUE(f.fake.windows.show("result"));
    // The run gets id 3 directly, without the runner. A note sent after a failed paste has to
    // carry this id.
    emit_run_start(*f.app, 3,
                   RunRequest{.mode = Mode::Proofread, .text = "klaida", .place = Place::Window});
    f.fake.main_loop.run_pending();
    // Known content that a successful paste must put back after borrowing the clipboard.
    f.fake.clipboard.set_content(fake::FakeSourceApp::text("the user's own"));
  }

  // Sends the command without blocking, then pumps the main loop until the reply arrives, because
  // the worker may need the main thread to make progress. Waiting here without pumping could hang.
  CommandReply paste(const std::string& text) {
    auto replies = f.send("result", "paste_result", {{"text", text}});
    EXPECT_TRUE(f.fake.main_loop.pump_until([&] { return replies->count() == 1; }));
    // Runs what was queued alongside the reply, such as a note to the page, so that the caller
    // sees the finished state.
    f.fake.main_loop.run_pending();
    // The replies are shared with other threads, so the list is read under its lock. After a
    // timeout it is empty, and a failed reply is returned instead of reading a missing element.
    std::lock_guard lock(replies->mutex);
    if (replies->list.empty()) return CommandReply{false, nullptr, "no reply"};
    EXPECT_TRUE(replies->on_main_thread.front());
    return replies->list.front();
  }

  // Payloads of the notes sent to the result window, accumulated over the whole test; compare
  // sizes to find the new ones.
  std::vector<ordered_json> notes() {
    std::vector<ordered_json> out;
    for (const auto& [name, payload] : f.fake.pages.events_of("result"))
      if (name == "run:note") out.push_back(payload);
    return out;
  }

  // Joined before the fixture goes: a worker may still be leaving the main loop's post().
  ~PasteResult() override { executor.reset(); }

  // Declared before the fixture, which takes the raw pointer while it is being constructed.
  // Members are destroyed in reverse order, so without the explicit reset in the destructor the
  // fixture would go first, while workers could still be using it.
  std::unique_ptr<ThreadExecutor> executor = std::make_unique<ThreadExecutor>();
  AppFixture f{{.runtime = executor.get()}};
};

TEST_F(PasteResult, RepliesTrueWhenTheTextWentIntoTheTarget) {
  f.app->state().target_window = kTarget;
  f.fake.foreground.set_process(kTarget, {200, false, false});
  // Plays the program that receives the paste and records the text it got. It has to outlive the
  // call to paste().
  fake::FakeSourceApp target(f.fake.keyboard, f.fake.clipboard, f.fake.clock, {.window = kTarget});
  const CommandReply reply = paste("Pataisytas tekstas");
  ASSERT_TRUE(reply.ok) << reply.error;
  EXPECT_EQ(reply.value, true);
  // Exactly one key chord: the text arrives through the clipboard and is pasted once.
  EXPECT_EQ(f.fake.keyboard.chords(), std::vector<Chord>{Chord::CtrlV});
  EXPECT_EQ(target.pasted(), (std::vector<std::optional<std::string>>{"Pataisytas tekstas"}));
  EXPECT_EQ(f.fake.clipboard.content().text, "the user's own");  // put back
  EXPECT_FALSE(f.fake.windows.window("result")->visible);
  EXPECT_TRUE(notes().empty());
  EXPECT_TRUE(f.violations().empty());
}

// A paste that cannot happen is a successful call that replies false, with the window shown again
// and one note explaining it to the user.
TEST_F(PasteResult, RepliesFalseAndBringsTheWindowBackWhenNothingWasPasted) {
  struct Case {
    const char* what;
    NativeWindow target;
    bool elevated;
  };
  const Case cases[] = {
      {"no target remembered", 0, false},
      {"the target runs as another user", kTarget, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    f.app->state().target_window = c.target;
    // Set in both cases, though it matters only where kTarget is the remembered window; with a
    // target of 0 there is no process to ask about.
    f.fake.foreground.set_process(kTarget, {200, c.elevated, false});
    // Hidden before each case, so the visible window checked below cannot be left over from the
    // constructor or the previous case.
    ASSERT_TRUE(f.fake.windows.hide("result"));
    const size_t notes_before = notes().size();
    const CommandReply reply = paste("x");
    ASSERT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(reply.value, false);
    // No key may be pressed at all: the refusal comes before anything is sent to another window.
    EXPECT_TRUE(f.fake.keyboard.chords().empty());
    EXPECT_TRUE(f.fake.windows.window("result")->visible);
    const auto sent = notes();
    ASSERT_EQ(sent.size(), notes_before + 1);
    EXPECT_EQ(sent.back()["runId"], 3);
  }
  EXPECT_TRUE(f.violations().empty());
}

}  // namespace
}  // namespace velorin
