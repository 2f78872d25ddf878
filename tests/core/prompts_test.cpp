/*
 * Follows a prompt set from its JSON text to the prompts in force, and back to the cache file. The
 * first tests take the steps singly: reading and writing the text, choosing the usable prompts,
 * and loading a cache that may be missing, broken, oversized or no regular file. The fetch tests
 * then join these steps through a real HTTP client and local fake services, where a pass applies a
 * new set and caches it. The final test runs the repeating task on a manual clock, with a thread
 * of its own for the executor.
 */
#include "core/prompts.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "net/curl_client.h"
#include "support/app_fixture.h"
#include "support/fake_service.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace velorin {
namespace {

using namespace std::chrono_literals;
using testing::AppFixture;
using testing::FakeService;
using testing::ScriptedResponse;

// Reading checks the form alone: the one-letter text and the upper-case key pass here and are
// sorted out later by apply. White space around the object and the unknown member "extra" are
// tolerated, and the keys keep their order.
TEST(PromptSet, ReadAcceptsTheSetAndKeepsUnknownKeys) {
  auto set = read_prompt_set(
      R"(  {"version":"v7","extra":[1],"prompts":{"santrauka":"S","SANTRAUKA":"x"}} )");
  ASSERT_TRUE(set) << set.error();
  EXPECT_EQ(set->version, "v7");
  ASSERT_EQ(set->prompts.size(), 2u);
  EXPECT_EQ(set->prompts[1].first, "SANTRAUKA");
}

TEST(PromptSet, ReadRejectsEveryMalformedText) {
  // The rows cover no JSON at all, values that aren't objects, a missing or mistyped version or
  // prompts, texts that aren't strings, keys given twice and text after the closing brace. A
  // single bad prompt refuses the whole set.
  const char* cases[] = {
      "",
      "null",
      "[]",
      R"({"prompts":{}})",
      R"({"version":"v"})",
      R"({"version":1,"prompts":{}})",
      R"({"version":"v","prompts":[]})",
      R"({"version":"v","prompts":{"santrauka":7}})",
      R"({"version":"v","prompts":{"santrauka":null}})",
      R"({"version":"v","version":"w","prompts":{}})",
      R"({"version":"v","prompts":{"santrauka":"a","santrauka":"b"}})",
      R"({"version":"v","prompts":{}} x)",
  };
  for (const char* text : cases) EXPECT_FALSE(read_prompt_set(text)) << text;
}

TEST(PromptSet, ApplyKeepsOnlyUsableTextsAndReplacesTheWholeSet) {
  const std::string twenty_bytes_of_two = "ąčęėįšųūžąčęėįšųūžąč";  // 20 letters, 2 bytes each
  // The string has 23 bytes, but only 19 characters remain once the white space is trimmed, one
  // short of the minimum of 20.
  const std::string nineteen = "  " + std::string(19, 'x') + " \n";
  PromptOverrides overrides;
  EXPECT_FALSE(overrides.applied());
  // Each entry tests one rule: 20000 characters are kept and 20001 dropped, 20 two-byte letters
  // suffice because characters are counted, and "Paaiskink" fails on its capital letter. Dropped
  // entries don't stop the rest from being applied.
  overrides.apply({"v1",
                   {{"santrauka", std::string(20000, 'a')},
                    {"vertimas", std::string(20001, 'a')},
                    {"scam", twenty_bytes_of_two},
                    {"istaisyti", nineteen},
                    {"Paaiskink", std::string(40, 'p')}}});
  EXPECT_TRUE(overrides.applied());
  EXPECT_EQ(overrides.version(), "v1");
  EXPECT_EQ(overrides.find(Mode::Summary), std::string(20000, 'a'));
  EXPECT_EQ(overrides.find(Mode::Translate), std::nullopt);
  EXPECT_EQ(overrides.find(Mode::Scam), twenty_bytes_of_two);
  EXPECT_EQ(overrides.find(Mode::Proofread), std::nullopt);
  EXPECT_EQ(overrides.find(Mode::Explain), std::nullopt);

  // The only key of v2 is no mode id, so nothing in it is usable. The set still counts as applied,
  // and the Summary text of v1 goes away instead of lingering.
  overrides.apply({"v2", {{"SCAM", std::string(40, 's')}}});
  EXPECT_TRUE(overrides.applied());
  EXPECT_EQ(overrides.version(), "v2");
  EXPECT_EQ(overrides.find(Mode::Summary), std::nullopt);
  EXPECT_EQ(overrides.find(Mode::Scam), std::nullopt);
}

TEST(PromptSet, WrittenFormReadsBackAndPutsVersionFirst) {
  // The quote in the version and the line break in the text both have to be escaped to survive the
  // round trip.
  const PromptSet set{"v\"1", {{"santrauka", "line\none"}, {"zz", "kept"}}};
  const std::string text = write_prompt_set(set);
  EXPECT_EQ(text.rfind("{\"version\":", 0), 0u) << text;
  // None of the values holds a space, so a space found here could only come from the formatting.
  EXPECT_EQ(text.find(' '), std::string::npos);
  auto back = read_prompt_set(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->version, set.version);
  // Unknown keys and the order of the entries survive as well.
  EXPECT_EQ(back->prompts, set.prompts);
}

TEST(PromptSet, CachedSetIsAppliedAndABrokenOneLeavesBuiltInPrompts) {
  testing::TempDir dir;
  PromptOverrides overrides;
  apply_cached_prompt_set(overrides, dir / "prompts.json");  // missing
  EXPECT_FALSE(overrides.applied());

  // Both closing braces are missing, so the set can't be read.
  testing::write_file(dir / "prompts.json", R"({"version":"c","prompts":{"scam":"broken")");
  apply_cached_prompt_set(overrides, dir / "prompts.json");
  EXPECT_FALSE(overrides.applied());

  // Thirty characters are above the minimum of 20, so this text is applied and not merely read.
  const std::string text(30, 'k');
  testing::write_file(dir / "prompts.json",
                      R"({"version":"c","prompts":{"scam":")" + text + R"("}})");
  apply_cached_prompt_set(overrides, dir / "prompts.json");
  EXPECT_EQ(overrides.version(), "c");
  EXPECT_EQ(overrides.find(Mode::Scam), text);
}

// A set may hold any number of keys: the mode ids are all kept in order, and of the other keys
// only the first 32, however many follow.
TEST(PromptSet, ManyKeysThatAreNoModeIdAreIgnoredPastTheFirst) {
  std::string text = R"({"version":"v","prompts":{"scam":"first")";
  for (int i = 0; i < 100000; ++i) text += fmt::format(R"(,"k{}":"x")", i);
  // "k5" is among the first 32 keys, so it is one of those kept. Its second appearance comes after
  // all the others and must still be noticed.
  text += R"(,"vertimas":"last","k5":"again"}})";
  EXPECT_FALSE(read_prompt_set(text));  // a repeated key is still refused
  // Cuts from the repeated key to the end, which takes the two closing braces too, so they are put
  // back on the next line. The search runs from the end because the first "k5" is written the same
  // way.
  text.erase(text.rfind(R"(,"k5")"), std::string::npos);
  text += "}}";

  auto set = read_prompt_set(text);
  ASSERT_TRUE(set) << set.error();
  // The two mode ids don't use up the allowance of 32: "scam" is at index 0, "k0" to "k31" are at
  // 1 to 32 and "vertimas" is at 33. It is kept although 99,968 ignored keys stand before it.
  ASSERT_EQ(set->prompts.size(), 2u + 32u);
  EXPECT_EQ(set->prompts.front(), (std::pair<std::string, std::string>{"scam", "first"}));
  EXPECT_EQ(set->prompts[1].first, "k0");
  EXPECT_EQ(set->prompts[32].first, "k31");
  EXPECT_EQ(set->prompts.back(), (std::pair<std::string, std::string>{"vertimas", "last"}));
}

// The cache is read at start on the main thread: only a regular file of at most what the
// service may send is read, and a named pipe in its place is not waited on.
TEST(PromptSet, CachedSetThatIsNoRegularFileOrTooLargeIsLeftAlone) {
  testing::TempDir dir;
  const std::string good = R"({"version":"c","prompts":{"scam":")" + std::string(30, 'k') + "\"}}";
  PromptOverrides overrides;
  // Spaces after the object leave the JSON valid, so size is the only ground for refusal. This
  // file has 4 MiB and one byte; the next has exactly 4 MiB and is accepted.
  testing::write_file(dir / "prompts.json", good + std::string((4u << 20) - good.size() + 1, ' '));
  apply_cached_prompt_set(overrides, dir / "prompts.json");
  EXPECT_FALSE(overrides.applied());
  testing::write_file(dir / "prompts.json", good + std::string((4u << 20) - good.size(), ' '));
  apply_cached_prompt_set(overrides, dir / "prompts.json");
  EXPECT_TRUE(overrides.applied());

  const std::filesystem::path fifo = dir / "fifo" / "prompts.json";
  std::filesystem::create_directories(fifo.parent_path());
  // Nobody opens the pipe for writing, so a plain blocking open for reading would wait without
  // end.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A fresh object is needed, because the other one has already been applied.
  PromptOverrides from_pipe;
  // The read gets its own thread so that a blocked open shows as a timeout instead of hanging the
  // test run.
  auto read = std::async(std::launch::async, [&] { apply_cached_prompt_set(from_pipe, fifo); });
  const bool returned = read.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  if (!returned) {
    // Let the blocked open go, so the test can end.
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    // The non-blocking open succeeds only if a reader is there. Closing the descriptor then gives
    // that reader an end of file.
    if (writer >= 0) ::close(writer);
  }
  // The thread uses from_pipe and the path by reference, so it must have ended before they are
  // looked at or destroyed.
  read.wait();
  EXPECT_TRUE(returned) << "the read waited on the named pipe";
  EXPECT_FALSE(from_pipe.applied());
}

// ---- the fetch from the service -------------------------------------------------------------
// One pass, and the task that repeats it.

const std::string kSummary = "Summarise the text in three short bullet points.\n";
// Above the minimum length even without its line break, so apply accepts it under the key "scam".
const std::string kScam = "Tell whether the message is a scam, and why.\n";

// Builds the body of a service answer. The prompts are passed as JSON and not as a map, so a case
// can also send an empty object.
std::string prompt_set(const std::string& version, const json& prompts) {
  return json{{"version", version}, {"prompts", prompts}}.dump();
}

// The services, the refused port and the HTTP client come from the ServiceBases base, which is
// built before the members here and destroyed after them. app_with has to run before pass() or
// overrides(), which both dereference `f`.
class PromptFetch : public ::testing::Test, protected testing::ServiceBases {
 protected:
  // Each call gives a new app whose overrides are still empty, so one test can go through several
  // cases.
  AppFixture& app_with(std::vector<std::string> bases) {
    f = std::make_unique<AppFixture>(testing::test_config_with("", std::move(bases)), curl);
    f->register_state();
    // The extra directory level isn't made here, so the pass that first writes the cache must make
    // it.
    cache = *f->fake.paths.data_dir() / "sub" / "prompts.json";
    return *f;
  }
  void pass() { fetch_prompts_once(*f->app, *curl, cache); }
  PromptOverrides& overrides() { return f->app->prompt_overrides(); }

  std::unique_ptr<AppFixture> f;
  std::filesystem::path cache;
};

TEST_F(PromptFetch, APassAppliesTheSetAndCachesItCompactly) {
  app_with({primary.base(), fallback.base()});
  // Only "santrauka" is usable: "SCAM" has the wrong case and "too short" has 9 characters. The
  // version still becomes v2, and the cache keeps all three entries as they were sent.
  primary.prompts().push(ScriptedResponse::json(
      200, prompt_set("v2", {{"santrauka", kSummary}, {"SCAM", kScam}, {"scam", "too short"}})));
  pass();
  EXPECT_EQ(overrides().version(), "v2");
  EXPECT_EQ(overrides().find(Mode::Summary), kSummary);
  EXPECT_EQ(overrides().find(Mode::Scam), std::nullopt);
  auto cached = read_prompt_set(testing::read_file(cache));
  ASSERT_TRUE(cached) << cached.error();
  // Position 0 makes this a test of the beginning of the file, where the version has to come
  // first.
  EXPECT_EQ(testing::read_file(cache).rfind(R"({"version":"v2","prompts":{)", 0), 0u);
  EXPECT_EQ(cached->prompts.size(), 3u) << "rejected members are cached as well";
  // Nothing beside the cache, whatever name a temporary file would have had.
  std::vector<std::string> beside;
  for (const auto& entry : std::filesystem::directory_iterator(cache.parent_path()))
    if (entry.path() != cache) beside.push_back(entry.path().filename());
  EXPECT_EQ(beside, std::vector<std::string>{}) << cache.parent_path();
  auto sent = primary.requests_to("/prompts.json");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "GET");
  EXPECT_TRUE(fallback.requests().empty());
}

TEST_F(PromptFetch, PassesThatChangeNothing) {
  struct Case {
    const char* name;
    ScriptedResponse answer;
  };
  // Whether a case is refused for its version, its form or its status, the outcome must be the
  // same: the old set stays and nothing is written. The 404 and 500 rows carry a perfectly good
  // set, so the status alone decides.
  const Case cases[] = {
      {"the version in force", ScriptedResponse::json(200, prompt_set("v1", {{"scam", kScam}}))},
      {"no prompts", ScriptedResponse::json(200, prompt_set("v9", json::object()))},
      {"not a prompt set", ScriptedResponse::json(200, R"({"version":"v9"})")},
      {"not JSON", ScriptedResponse::text(200, "<html>maintenance</html>", "text/html")},
      {"an error status with a set",
       ScriptedResponse::json(404, prompt_set("v9", {{"scam", kScam}}))},
      {"a server error", ScriptedResponse::json(500, prompt_set("v9", {{"scam", kScam}}))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    app_with({primary.base(), fallback.base()});
    primary.prompts().push(
        ScriptedResponse::json(200, prompt_set("v1", {{"santrauka", kSummary}})));
    pass();
    ASSERT_EQ(overrides().version(), "v1");
    // The first pass wrote this file. Removing it lets the check at the end of the loop tell a new
    // write from the old one.
    std::filesystem::remove(cache);

    primary.prompts().push(c.answer);
    pass();
    EXPECT_EQ(overrides().version(), "v1");
    EXPECT_EQ(overrides().find(Mode::Summary), kSummary);
    EXPECT_EQ(overrides().find(Mode::Scam), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(cache)) << "the cache was written again";
  }
  // Error statuses and unreadable bodies count as answers too, so over all the cases the second
  // base is never asked.
  EXPECT_TRUE(fallback.requests().empty()) << "a base that answered was passed over";
}

TEST_F(PromptFetch, AnEmptyVersionIsTheOneHeldBeforeAnyApply) {
  app_with({primary.base()});
  // Before any apply the version held is empty, and an equal version means there is nothing to do.
  // The usable text in the set makes no difference.
  primary.prompts().push(ScriptedResponse::json(200, prompt_set("", {{"scam", kScam}})));
  pass();
  EXPECT_FALSE(overrides().applied());
  EXPECT_FALSE(std::filesystem::exists(cache));
}

TEST_F(PromptFetch, ARefusedFirstBaseSendsTheRequestToTheSecond) {
  // The connection to the first base is refused, and this failure is what sends the same pass on
  // to the second.
  app_with({refused.origin() + "/velorin", fallback.base()});
  fallback.prompts().push(ScriptedResponse::json(200, prompt_set("v5", {{"scam", kScam}})));
  pass();
  EXPECT_EQ(overrides().find(Mode::Scam), kScam);
  EXPECT_EQ(fallback.requests_to("/prompts.json").size(), 1u);
}

TEST_F(PromptFetch, ABrokenCacheLeavesTheBuiltInPromptsUntilAPassSucceeds) {
  app_with({primary.base()});
  std::filesystem::create_directories(cache.parent_path());
  testing::write_file(cache, R"({"version":"v1","prompts":{"scam":)");
  // Loading the broken file has to leave the overrides untouched, including their version;
  // otherwise the v1 served later would look like one already in force.
  apply_cached_prompt_set(overrides(), cache);
  EXPECT_FALSE(overrides().applied());
  EXPECT_EQ(overrides().find(Mode::Scam), std::nullopt);

  pass();  // the default answer is 404
  EXPECT_FALSE(overrides().applied());

  primary.prompts().push(ScriptedResponse::json(200, prompt_set("v1", {{"scam", kScam}})));
  pass();
  EXPECT_EQ(overrides().find(Mode::Scam), kScam);
  auto cached = read_prompt_set(testing::read_file(cache));
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->version, "v1");
}

TEST(PromptFetchTask, FirstPassFiveSecondsAfterStartThenEveryThreeHours) {
  FakeService service;
  auto curl = make_curl_client();
  // The manual clock makes the long waits testable: three hours pass in a single call to advance.
  AppFixture f(testing::test_config_with("", {service.base()}), curl,
               fake::FakeClock::Mode::Manual);
  f.register_state();
  const auto cache = *f.fake.paths.data_dir() / "prompts.json";
  // This answer stays in place for every pass, unlike a pushed one, so the later requests are
  // answered too.
  service.prompts().set_fallback(ScriptedResponse::json(200, prompt_set("v1", {{"scam", kScam}})));
  start_prompt_fetch(*f.app, curl, cache);
  // run_all keeps its thread busy while the task lives, so it can't share the thread that advances
  // the clock.
  std::thread runtime([&] { f.executor.run_all(); });

  // Waits (in real time, as a hang guard) until the task has asked for its n-th sleep and sleeps.
  auto asleep = [&](size_t n) {
    testing::wait_until([&] { return f.fake.clock.sleeps().size() >= n; });
    // The count must be exactly n, so a task that woke too early and slept again is caught. The
    // sleeper has to be in place before the clock is moved.
    return f.fake.clock.sleeps().size() == n && f.fake.clock.wait_for_sleepers(1);
  };
  auto passes = [&] { return service.requests_to("/prompts.json").size(); };

  ASSERT_TRUE(asleep(1));
  // Stopping a millisecond before the deadline and then adding that millisecond pins the delay
  // exactly: no request before, one after.
  f.fake.clock.advance(5s - 1ms);
  ASSERT_TRUE(asleep(1));
  EXPECT_EQ(passes(), 0u);
  f.fake.clock.advance(1ms);
  ASSERT_TRUE(asleep(2));
  EXPECT_EQ(passes(), 1u);
  EXPECT_EQ(f.app->prompt_overrides().find(Mode::Scam), kScam);

  // The interval is checked in the same way, counted from the sleep that follows the first pass.
  f.fake.clock.advance(3h - 1ms);
  ASSERT_TRUE(asleep(2));
  EXPECT_EQ(passes(), 1u);
  f.fake.clock.advance(1ms);
  ASSERT_TRUE(asleep(3));
  EXPECT_EQ(passes(), 2u);
  EXPECT_EQ(f.fake.clock.sleeps(), (std::vector<Duration>{5s, 3h, 3h}));

  // Ending the app is what lets run_all return, so the reset must come before the join. The count
  // taken afterwards shows that waking to stop sends no further request.
  f.app.reset();  // the program ends: the task stops at its sleep
  runtime.join();
  EXPECT_EQ(passes(), 2u);
}

}  // namespace
}  // namespace velorin
