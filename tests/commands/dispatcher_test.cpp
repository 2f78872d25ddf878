/*
 * Tests how a call from a page becomes one reply: the lookup of the name, the reading of the
 * arguments, the body on the main thread or on the executor, and the reply on the main thread.
 * Some tests send the program's real commands through the fixture; others pass dispatch a small
 * table of their own, whose bodies throw, fail or echo their input. Tasks and main loop are mostly
 * run by hand, so a test can look at the moment between the body and its reply. The last test uses
 * real threads.
 */
#include "commands/dispatcher.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/app_fixture.h"

namespace velorin {
namespace {

using testing::AppFixture;

// Names are matched exactly: another case, a space at either end or a hyphen for the underscore
// makes a name unknown.
TEST(Dispatcher, ANameThatIsNoCommandIsRefusedAtOnce) {
  AppFixture f;
  f.register_state(Settings{});
  for (const char* name : {"Cancel", "cancel ", " cancel", "get-settings", "", "nope"}) {
    auto replies = f.send("result", name, json::object());
    // Nothing has been run since the call was sent, so a reply that is already here came before
    // send returned.
    ASSERT_EQ(replies->count(), 1u) << name;
    EXPECT_FALSE(replies->list[0].ok);
    EXPECT_EQ(replies->list[0].error, fmt::format("Command {} not found", name));
  }
  // No task was left waiting on the executor for the refused names.
  EXPECT_EQ(f.executor.pending(), 0u);
}

// Each name with the way it runs: synchronous ones answer before the dispatcher returns,
// asynchronous ones only after their task ran and the reply was carried to the main thread.
TEST(Dispatcher, EveryCommandIsAnsweredOnceAndRunsTheWayItShould) {
  // The flag is true for commands that run on the executor and false for those that answer at
  // once.
  const std::pair<const char*, bool> commands[] = {
      {"rerun", true},
      {"cancel", false},
      {"copy_result", false},
      {"paste_result", true},
      {"close_window", false},
      {"open_url", false},
      {"open_settings", true},
      {"rate_app", true},
      {"result_ready", false},
      {"fit_height", false},
      {"get_settings", false},
      {"save_settings", false},
      {"list_modes", false},
      {"list_models", true},
      {"has_api_key", true},
      {"key_hint", true},
      {"set_api_key", true},
      {"delete_api_key", true},
      {"menu_pick", true},
      {"finish_onboarding", false},
      {"app_version", false},
      {"open_in_browser", true},
      {"update_state", false},
      {"check_update", true},
      {"install_update", true},
      {"start_snip", true},
      {"menu_set_link", false},
      {"clipboard_link", false},
      {"clipboard_gemini_key", false},
      {"snip_done", false},
      {"menu_blurred_early", false},
      {"debug_run", true},
  };
  // Ties the list to the real table: a command added there without a row here fails this check.
  EXPECT_EQ(command_table().size(), std::size(commands));
  AppFixture f;
  f.register_state(Settings{});
  // Paused: the snip window's start opens nothing and sends no warm-up.
  f.app->state().paused = true;
  for (const auto& [name, async] : commands) {
    // The arguments are empty for all of them, so commands with required keys answer with an
    // error. That counts as an answer too, and for an asynchronous command it also has to wait for
    // the main thread.
    auto replies = f.send("settings", name, json::object());
    EXPECT_EQ(replies->count(), async ? 0u : 1u) << name;
    f.executor.run_all();
    EXPECT_EQ(replies->count(), async ? 0u : 1u) << name;  // the reply waits for the main thread
    f.fake.main_loop.run_pending();
    // Checked again after all the work has run, which catches a synchronous command that replies a
    // second time later on.
    ASSERT_EQ(replies->count(), 1u) << name;
    EXPECT_TRUE(replies->on_main_thread[0]) << name;
  }
}

// The arguments are JSON text that is parsed for each case, so a number reaches the reader in the
// form a page's message would give it, such as 1e3 or -1.
struct ReaderCase {
  const char* command;
  const char* args;
  const char* error;
};

TEST(Dispatcher, ArgumentFailuresNameTheKeyTheCommandAndTheReason) {
  // The written form of a number decides its type. 1e3 is parsed as floating point and refused
  // although its value is whole. 18446744073709551616 is 2^64, one more than 64 unsigned bits
  // hold, so the parser falls back to a double. When several keys are wrong, the first in the
  // command's order is reported: fit_height without a height complains about that and not about
  // the bad center. A null mode counts as absent for rerun, which is why the complaint there is
  // about options.
  const ReaderCase cases[] = {
      {"open_url", "{}",
       "invalid args `url` for command `open_url`: command open_url missing required key url"},
      {"cancel", R"({"runId": 1.5})",
       "invalid args `runId` for command `cancel`: invalid type: floating point `1.5`, expected "
       "u64"},
      {"cancel", R"({"runId": -1})",
       "invalid args `runId` for command `cancel`: invalid value: integer `-1`, expected u64"},
      {"cancel", R"({"runId": "1"})",
       "invalid args `runId` for command `cancel`: invalid type: string \"1\", expected u64"},
      {"cancel", R"({"runId": 1e3})",
       "invalid args `runId` for command `cancel`: invalid type: floating point `1000.0`, "
       "expected u64"},
      {"cancel", R"({"runId": 18446744073709551616})",
       "invalid args `runId` for command `cancel`: invalid type: floating point "
       "`1.8446744073709552e+19`, expected u64"},
      {"cancel", R"({"runId": null})",
       "invalid args `runId` for command `cancel`: invalid type: null, expected u64"},
      {"copy_result", R"({"text": 5})",
       "invalid args `text` for command `copy_result`: invalid type: integer `5`, expected a "
       "string"},
      {"set_api_key", R"({"key": null})",
       "invalid args `key` for command `set_api_key`: invalid type: null, expected a string"},
      {"fit_height", R"({"center": "yes"})",
       "invalid args `height` for command `fit_height`: command fit_height missing required key "
       "height"},
      {"fit_height", R"({"height": "300"})",
       "invalid args `height` for command `fit_height`: invalid type: string \"300\", expected "
       "f64"},
      {"fit_height", R"({"height": 300, "center": "yes"})",
       "invalid args `center` for command `fit_height`: invalid type: string \"yes\", expected a "
       "boolean"},
      {"menu_pick", R"({"mode": "Santrauka"})",
       "invalid args `mode` for command `menu_pick`: unknown variant `Santrauka`, expected one of "
       "`santrauka`, `vienu_sakiniu`, `faktu_patikra`, `laisko_analize`, `atsakymas`, `scam`, "
       "`paaiskink`, `istaisyti`, `perrasyti`, `vertimas`"},
      {"menu_pick", R"({"mode": 3})",
       "invalid args `mode` for command `menu_pick`: invalid type: integer `3`, expected a mode "
       "id"},
      {"menu_pick", R"({"mode": "scam", "useClipboard": 1})",
       "invalid args `useClipboard` for command `menu_pick`: invalid type: integer `1`, expected "
       "a boolean"},
      {"menu_pick", R"({"mode": "scam", "stopAsking": [true]})",
       "invalid args `stopAsking` for command `menu_pick`: invalid type: a sequence, expected a "
       "boolean"},
      {"rerun", R"({"mode": null})",
       "invalid args `options` for command `rerun`: command rerun missing required key options"},
      {"rerun", R"({"mode": "nope", "options": {}})",
       "invalid args `mode` for command `rerun`: unknown variant `nope`, expected one of "
       "`santrauka`, `vienu_sakiniu`, `faktu_patikra`, `laisko_analize`, `atsakymas`, `scam`, "
       "`paaiskink`, `istaisyti`, `perrasyti`, `vertimas`"},
      {"rerun", R"({"options": {"tone": 5}})",
       "invalid args `options` for command `rerun`: invalid type: integer `5`, expected a string"},
      {"rerun", R"({"options": []})",
       "invalid args `options` for command `rerun`: invalid type: a sequence, expected struct "
       "RunOptions"},
      {"open_settings", R"({"tab": {"a": 1}})",
       "invalid args `tab` for command `open_settings`: invalid type: a map, expected a string"},
      {"snip_done", R"({"x": 1, "y": 2, "width": 3})",
       "invalid args `height` for command `snip_done`: command snip_done missing required key "
       "height"},
      {"snip_done", R"({"x": 1, "y": 2, "width": 3, "height": 4, "dpr": "2"})",
       "invalid args `dpr` for command `snip_done`: invalid type: string \"2\", expected f64"},
      {"debug_run", R"({"mode": "scam"})",
       "invalid args `text` for command `debug_run`: command debug_run missing required key text"},
      {"save_settings", "{}",
       "invalid args `settings` for command `save_settings`: command save_settings missing "
       "required key settings"},
      // A payload that is no object has no keys.
      {"open_url", R"("https://example.com")",
       "invalid args `url` for command `open_url`: command open_url missing required key url"},
  };
  AppFixture f;
  f.register_state(Settings{});
  for (const auto& c : cases) {
    // The whole text is compared, so a change in the wording of an argument error has to be made
    // here as well.
    const CommandReply reply = f.call("result", c.command, json::parse(c.args));
    EXPECT_FALSE(reply.ok) << c.command << " " << c.args;
    EXPECT_EQ(reply.error, c.error) << c.command << " " << c.args;
  }
}

TEST(Dispatcher, ReadableArgumentsReachTheBodyAndExtraKeysAreIgnored) {
  // The edges that must still be accepted: 0, -0 and 18446744073709551615, the largest u64, as run
  // ids; null for an optional key; whole numbers and 3e2 where a floating-point number is wanted;
  // and unknown keys next to known ones.
  const std::pair<const char*, const char*> cases[] = {
      {"cancel", R"({"runId": 0})"},
      {"cancel", R"({"runId": -0})"},
      {"cancel", R"({"runId": 18446744073709551615})"},
      {"copy_result", R"({"text": "", "extra": [1, 2]})"},
      {"has_api_key", R"({"anything": true})"},
      {"rerun", R"({"options": {}, "runId": 7})"},
      {"rerun", R"({"mode": "scam", "options": {"tone": "warm", "shorter": null, "x": 1}})"},
      // After the reruns: a pick with nothing to run leaves a run behind, and a rerun of it
      // would send a request (the fixture has no HTTP client).
      {"menu_pick", R"({"mode": "vertimas"})"},
      {"menu_pick", R"({"mode": "scam", "useClipboard": null, "stopAsking": false})"},
      {"snip_done", R"({"x": -1.5, "y": 2, "width": 3e2, "height": 4})"},
      {"snip_done", R"({"x": 1, "y": 2, "width": 3, "height": 4, "dpr": 1.25})"},
      {"debug_run", R"({"mode": "scam", "text": "abc"})"},
      {"fit_height", R"({"height": 300, "center": null, "extra": "x"})"},
      {"get_settings", R"({"extra": 1})"},
      {"open_settings", R"({"tab": null, "extra": 1})"},
  };
  // One application serves all the cases, so each command finds the state the earlier ones left.
  // That is why the order of the rows matters.
  AppFixture f;
  f.register_state(Settings{});
  for (const auto& [command, args] : cases) {
    const CommandReply reply = f.call("result", command, json::parse(args));
    EXPECT_TRUE(reply.ok) << command << " " << args << ": " << reply.error;
  }
  // The area picked by the first snip_done is captured on a thread that asks the main loop.
  EXPECT_TRUE(f.fake.main_loop.pump_until([&] { return !f.fake.screen.captures().empty(); }));
  // Comes after the loop was pumped: waiting for the thread first would block the main thread,
  // which that thread needs for its capture.
  f.app->wait_for_spawned_threads();
}

TEST(Dispatcher, DebugRunIsAnsweredWithNull) {
  AppFixture f;
  f.register_state(Settings{});
  const CommandReply reply =
      f.call("result", "debug_run", json::parse(R"({"mode": "scam", "text": "abc"})"));
  EXPECT_TRUE(reply.ok) << reply.error;
  // Success with a null value, which is different from a reply that carries an error.
  EXPECT_TRUE(reply.value.is_null()) << reply.value.dump();
}

// Stands for a body that lets an exception escape; the dispatcher has to turn it into a reply.
Result<ordered_json> throws(App&, const CommandInput&) {
  throw std::runtime_error("boom");
}
// Stands for a body that reports its failure in the ordinary way, through its result.
Result<ordered_json> fails(App&, const CommandInput&) {
  return fail("it did not work");
}
// The calling window's label, as the body was told it.
ordered_json caller(const CommandInput& in) {
  // Null when the input names no window.
  return in.window ? ordered_json(std::string(label(*in.window))) : ordered_json(nullptr);
}
// Dereferences the number without a check. This relies on the table entry listing n as a Number,
// so that a call without it is refused before the body runs.
Result<ordered_json> echoes(App&, const CommandInput& in) {
  return ordered_json{{"label", caller(in)}, {"n", *read_number(in, "n")}};
}

TEST(Dispatcher, AFailingOrThrowingBodyIsStillAnsweredOnce) {
  // The throwing body is listed for both ways of running, since an exception on the main thread
  // and one inside an executor task have to be caught in different places.
  const std::vector<CommandEntry> table = {
      {"throws_async", CommandRuns::OnExecutor, {}, throws},
      {"throws_sync", CommandRuns::OnMainThread, {}, throws},
      {"fails_async", CommandRuns::OnExecutor, {}, fails},
      {"echo_async", CommandRuns::OnExecutor, {{"n", ArgKind::Number}}, echoes},
  };
  AppFixture f;
  f.register_state(Settings{});
  // Sends one call and runs the task and then the main loop, in that order, because the task is
  // what posts the reply. A missing reply fails the count and gives back a default reply, so the
  // comparison that follows has something to read.
  auto deliver = [&](const char* name, json args) {
    auto replies = std::make_shared<testing::Replies>();
    CommandCall call{"menu", name, std::move(args),
                     [replies](CommandReply r) { replies->list.push_back(std::move(r)); }};
    // True means that the table has the name and the dispatcher has taken charge of the reply; it
    // says nothing about success.
    EXPECT_TRUE(dispatch(*f.app, call, table));
    f.executor.run_all();
    f.fake.main_loop.run_pending();
    EXPECT_EQ(replies->list.size(), 1u) << name;
    return replies->list.empty() ? CommandReply{} : replies->list[0];
  };
  // An exception's text is wrapped with the command's name, while the text of an ordinary failure
  // is passed on unchanged.
  EXPECT_EQ(deliver("throws_async", json::object()).error, "command throws_async failed: boom");
  EXPECT_EQ(deliver("throws_sync", json::object()).error, "command throws_sync failed: boom");
  EXPECT_EQ(deliver("fails_async", json::object()).error, "it did not work");
  EXPECT_EQ(deliver("echo_async", json::object()).error,
            "invalid args `n` for command `echo_async`: command echo_async missing required key n");
  const CommandReply echoed = deliver("echo_async", {{"n", 2}});
  EXPECT_TRUE(echoed.ok);
  // The label comes from the call and the number from its arguments, so both reached a body that
  // ran on the executor. JSON compares 2 and 2.0 as equal.
  EXPECT_EQ(echoed.value, (json{{"label", "menu"}, {"n", 2.0}}));

  // For an unknown name dispatch returns false and must not reply itself. The callback fails the
  // test if it is called, and it must still be set afterwards so that the caller can use it.
  CommandCall unknown{"menu", "missing", json::object(), [](CommandReply) { FAIL(); }};
  EXPECT_FALSE(dispatch(*f.app, unknown, table));
  EXPECT_TRUE(unknown.reply);  // left for the shell to refuse
}

TEST(Dispatcher, AnAsynchronousCommandNoTaskCanTakeIsAnsweredWithAnError) {
  const std::vector<CommandEntry> table = {
      {"echo_async", CommandRuns::OnExecutor, {{"n", ArgKind::Number}}, echoes}};
  AppFixture f;
  f.register_state(Settings{});
  // From here on the executor turns tasks away, so the body cannot run and the dispatcher has to
  // answer in its place.
  f.executor.set_refusing(true);
  auto replies = std::make_shared<testing::Replies>();
  CommandCall call{"menu", "echo_async", json{{"n", 1}},
                   [replies](CommandReply r) { replies->list.push_back(std::move(r)); }};
  // Still true although no task was accepted: the name is known, and the error reply is the
  // dispatcher's to give.
  EXPECT_TRUE(dispatch(*f.app, call, table));
  f.fake.main_loop.run_pending();
  ASSERT_EQ(replies->list.size(), 1u);
  EXPECT_FALSE(replies->list[0].ok);
  EXPECT_EQ(replies->list[0].error, "command echo_async failed: no thread could take it");
}

// The record that the table entry below fills. The optional field stays empty when its key is
// missing, while word has to be present.
struct PairArgs {
  std::string word;
  std::optional<double> count;
};
// Counts the bodies that ran, which shows that a refused call stopped before the body and did not
// fail inside it.
int pair_bodies_run = 0;
// Takes the arguments already read and does not look at the raw JSON; an empty count is echoed as
// null.
Result<ordered_json> echoes_pair(App&, const CommandInput& in, const PairArgs& args) {
  ++pair_bodies_run;
  return ordered_json{{"label", caller(in)},
                      {"word", args.word},
                      {"count", args.count ? ordered_json(*args.count) : ordered_json(nullptr)}};
}

// A body with a record of arguments gets each field read from the key the table names for it;
// a failed read ends the call before the body, and a body called without its arguments read
// fails rather than reading what is not there.
TEST(Dispatcher, ARecordOfArgumentsIsReadFromTheTableBeforeTheBodyRuns) {
  const std::vector<CommandEntry> table = {
      command_with_args("pair", CommandRuns::OnMainThread, echoes_pair,
                        arg<ArgKind::String>("word", &PairArgs::word),
                        arg<ArgKind::OptionalNumber>("count", &PairArgs::count)),
  };
  // The list of keys and kinds comes from the arg descriptions given to command_with_args, in the
  // order they were written.
  ASSERT_EQ(table[0].args.size(), 2u);
  EXPECT_EQ(table[0].args[0].key, "word");
  EXPECT_EQ(table[0].args[1].kind, ArgKind::OptionalNumber);

  AppFixture f;
  f.register_state(Settings{});
  // The callback writes to a local variable by reference. This works because the entry runs on the
  // main thread and replies before dispatch returns; with an executor entry the reply could arrive
  // after the variable is gone.
  auto deliver = [&](json args) {
    CommandReply reply;
    CommandCall call{"menu", "pair", std::move(args), [&reply](CommandReply r) { reply = r; }};
    EXPECT_TRUE(dispatch(*f.app, call, table));
    return reply;
  };
  // The counter is global, so it is reset here in case the test runs more than once in the same
  // process.
  pair_bodies_run = 0;
  // The integer 3 is read as the number 3.0, and the unknown key extra is ignored.
  const CommandReply both = deliver({{"word", "hi"}, {"count", 3}, {"extra", true}});
  ASSERT_TRUE(both.ok) << both.error;
  EXPECT_EQ(both.value, (ordered_json{{"label", "menu"}, {"word", "hi"}, {"count", 3.0}}));
  const CommandReply alone = deliver({{"word", "hi"}});
  ASSERT_TRUE(alone.ok) << alone.error;
  EXPECT_EQ(alone.value, (ordered_json{{"label", "menu"}, {"word", "hi"}, {"count", nullptr}}));
  EXPECT_EQ(pair_bodies_run, 2);

  // Both keys are wrong here, as word is missing and count is a string. The error names word
  // because it comes first in the table.
  EXPECT_EQ(deliver({{"count", "x"}}).error,
            "invalid args `word` for command `pair`: command pair missing required key word");
  EXPECT_EQ(deliver({{"word", "hi"}, {"count", "x"}}).error,
            "invalid args `count` for command `pair`: invalid type: string \"x\", expected f64");
  // Still 2 after the two refused calls, so neither of them reached the body.
  EXPECT_EQ(pair_bodies_run, 2);

  const json raw = {{"word", "hi"}};
  // Calls the table's body directly, past dispatch, which is the step that reads the arguments.
  // The raw JSON does hold a word, yet the body must report an error instead of running with a
  // record nobody filled.
  const auto unread = table[0].body(*f.app, CommandInput{"pair", WindowId::Menu, raw});
  ASSERT_FALSE(unread);
  EXPECT_EQ(unread.error(), "command pair ran without its arguments read");
  EXPECT_EQ(pair_bodies_run, 2);
}

// The program's own commands read their arguments before their body runs; only their own
// names, spelled exactly, are commands.
TEST(Dispatcher, AProgramCommandReadsItsArgumentsFirst) {
  AppFixture f;
  f.register_state(Settings{});
  const json missing = json::object();
  const CommandReply refused = f.call("settings", "open_url", missing);
  ASSERT_FALSE(refused.ok);
  EXPECT_EQ(refused.error,
            "invalid args `url` for command `open_url`: command open_url missing required key url");
  const json url = {{"url", "https://example.com/"}};
  // The same command with its key present, to show that the refusal above was about the argument
  // alone.
  const CommandReply opened = f.call("settings", "open_url", url);
  ASSERT_TRUE(opened.ok) << opened.error;
  EXPECT_EQ(f.fake.opener.opened(), std::vector<std::string>{"https://example.com/"});
  // The arguments are good this time, so the capital letter is all that is wrong.
  const CommandReply unknown = f.call("settings", "Open_url", url);
  ASSERT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.error, "Command Open_url not found");
}

TEST(Dispatcher, AnAsynchronousCommandOnTheRuntimeRepliesOnTheMainThread) {
  // Declared before the fixture, which gets a plain pointer to it, so left alone it would be
  // destroyed after the fixture. The reset at the end of the test turns that order round.
  auto executor = std::make_unique<ThreadExecutor>();
  AppFixture f({.runtime = executor.get()});
  f.register_state(Settings{});
  auto replies = f.send("result", "open_settings", {{"tab", "about"}});
  // The body runs on a pool thread while this thread keeps the main loop going; without that the
  // posted reply would never be delivered.
  EXPECT_TRUE(f.fake.main_loop.pump_until([&] { return replies->count() == 1; }));
  ASSERT_EQ(replies->count(), 1u);
  EXPECT_TRUE(replies->list[0].ok);
  EXPECT_TRUE(replies->on_main_thread[0]);
  // The window was opened with the requested tab, so the argument survived the way through the
  // pool.
  EXPECT_EQ(f.fake.windows.window("settings")->spec.url, "index.html?view=settings&tab=about");
  // The fixture collects the calls that the fakes saw on the wrong thread; the command ran off the
  // main thread and still caused none.
  EXPECT_TRUE(f.violations().empty());
  // The pool's threads are joined before the main loop they post to goes away.
  executor.reset();
}

}  // namespace
}  // namespace velorin
