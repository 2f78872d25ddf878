// The prompt set's fetch from the service: one pass, and the task that repeats it.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "core/prompts.h"
#include "net/curl_client.h"
#include "support/app_fixture.h"
#include "support/dead_ports.h"
#include "support/fake_service.h"
#include "support/wait.h"

namespace velorin {
namespace {

using namespace std::chrono_literals;
using testing::AppFixture;
using testing::FakeService;
using testing::RefusingPort;
using testing::ScriptedResponse;

// Both texts are long enough to be accepted as prompts, and their final line break must come back
// from find unchanged.
const std::string kSummary = "Summarise the text in three short bullet points.\n";
const std::string kScam = "Tell whether the message is a scam, and why.\n";

// The nested pairs make a JSON object, and dump() without an indent writes it on one line with no
// spaces between its parts.
std::string prompt_set(const std::string& version, const json& prompts) {
  return json{{"version", version}, {"prompts", prompts}}.dump();
}

// Runs the real HTTP client against local fake services. A test has to call app_with first,
// because until then `f` is null and `cache` is empty. `f` is declared after the services and the
// client, so the app is destroyed before them.
class PromptFetch : public ::testing::Test {
 protected:
  // May be called again within a test: the new app replaces the old one and starts with no
  // overrides, while the services and their request logs carry on.
  AppFixture& app_with(std::vector<std::string> bases) {
    f = std::make_unique<AppFixture>(testing::test_config_with("", std::move(bases)), curl);
    f->register_state();
    // The fixture doesn't create "sub" itself, so a pass that writes the cache has to create the
    // directory.
    cache = *f->fake.paths.data_dir() / "sub" / "prompts.json";
    return *f;
  }
  void pass() { fetch_prompts_once(*f->app, *curl, cache); }
  PromptOverrides& overrides() { return f->app->prompt_overrides(); }

  RefusingPort refused;
  FakeService primary;
  FakeService fallback;
  std::shared_ptr<HttpClient> curl = make_curl_client();
  std::unique_ptr<AppFixture> f;
  std::filesystem::path cache;
};

TEST_F(PromptFetch, APassAppliesTheSetAndCachesItCompactly) {
  app_with({primary.base(), fallback.base()});
  // One usable text, one key in the wrong case and one text below the minimum length. The set is
  // applied for the sake of the first.
  primary.prompts().push(ScriptedResponse::json(
      200, prompt_set("v2", {{"santrauka", kSummary}, {"SCAM", kScam}, {"scam", "too short"}})));
  pass();
  EXPECT_EQ(overrides().version(), "v2");
  EXPECT_EQ(overrides().find(Mode::Summary), kSummary);
  EXPECT_EQ(overrides().find(Mode::Scam), std::nullopt);
  auto cached = read_prompt_set(testing::read_file(cache));
  ASSERT_TRUE(cached) << cached.error();
  // rfind with position 0 looks only at the start, so the version must be the first key and no
  // space may follow it.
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
  // The second base isn't asked once the first has answered.
  EXPECT_TRUE(fallback.requests().empty());
}

TEST_F(PromptFetch, PassesThatChangeNothing) {
  struct Case {
    const char* name;
    ScriptedResponse answer;
  };
  // The unusable answers carry v9, which differs from the version in force, so they are turned
  // down for their content or status. The first row is the reverse: a good set ignored because its
  // version is already held.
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
    // The first pass puts v1 in force, which gives the second something it could wrongly replace.
    primary.prompts().push(
        ScriptedResponse::json(200, prompt_set("v1", {{"santrauka", kSummary}})));
    pass();
    ASSERT_EQ(overrides().version(), "v1");
    // With the file gone, any write by the second pass shows as a file that exists again.
    std::filesystem::remove(cache);

    primary.prompts().push(c.answer);
    pass();
    EXPECT_EQ(overrides().version(), "v1");
    EXPECT_EQ(overrides().find(Mode::Summary), kSummary);
    EXPECT_EQ(overrides().find(Mode::Scam), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(cache)) << "the cache was written again";
  }
  EXPECT_TRUE(fallback.requests().empty()) << "a base that answered was passed over";
}

TEST_F(PromptFetch, AnEmptyVersionIsTheOneHeldBeforeAnyApply) {
  app_with({primary.base()});
  // The overrides start with an empty version, so this set looks like the one in force and is
  // skipped, although its text is usable.
  primary.prompts().push(ScriptedResponse::json(200, prompt_set("", {{"scam", kScam}})));
  pass();
  EXPECT_FALSE(overrides().applied());
  EXPECT_FALSE(std::filesystem::exists(cache));
}

TEST_F(PromptFetch, ARefusedFirstBaseSendsTheRequestToTheSecond) {
  // Nothing answers at the first base. Only such a failed connection moves the request on; an
  // error status counts as an answer, as the test above shows.
  app_with({refused.origin() + "/velorin", fallback.base()});
  fallback.prompts().push(ScriptedResponse::json(200, prompt_set("v5", {{"scam", kScam}})));
  pass();
  EXPECT_EQ(overrides().find(Mode::Scam), kScam);
  EXPECT_EQ(fallback.requests_to("/prompts.json").size(), 1u);
}

TEST_F(PromptFetch, ABrokenCacheLeavesTheBuiltInPromptsUntilAPassSucceeds) {
  app_with({primary.base()});
  std::filesystem::create_directories(cache.parent_path());
  // The JSON breaks off after a key, as if the write had been cut short.
  testing::write_file(cache, R"({"version":"v1","prompts":{"scam":)");
  apply_cached_prompt_set(overrides(), cache);
  EXPECT_FALSE(overrides().applied());
  EXPECT_EQ(overrides().find(Mode::Scam), std::nullopt);

  pass();  // the default answer is 404
  EXPECT_FALSE(overrides().applied());

  // The broken cache also named v1, but that version was never taken over, so the served v1 counts
  // as new.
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
  // In manual mode the time moves only through advance, so the test decides when each sleep ends.
  AppFixture f(testing::test_config_with("", {service.base()}), curl,
               fake::FakeClock::Mode::Manual);
  f.register_state();
  const auto cache = *f.fake.paths.data_dir() / "prompts.json";
  // A fallback answers every request that has no pushed response, so each pass gets the same set.
  // The second pass changes nothing but is still counted as a request.
  service.prompts().set_fallback(ScriptedResponse::json(200, prompt_set("v1", {{"scam", kScam}})));
  start_prompt_fetch(*f.app, curl, cache);
  // The task runs on its own thread because this one has to move the clock while the task sleeps.
  std::thread runtime([&] { f.executor.run_all(); });

  // Waits (in real time, as a hang guard) until the task has asked for its n-th sleep and sleeps.
  auto asleep = [&](size_t n) {
    testing::wait_until([&] { return f.fake.clock.sleeps().size() >= n; });
    // Equality catches a sleep too many. Waiting for the sleeper matters as well: the clock should
    // move only when the task is really asleep.
    return f.fake.clock.sleeps().size() == n && f.fake.clock.wait_for_sleepers(1);
  };
  auto passes = [&] { return service.requests_to("/prompts.json").size(); };

  ASSERT_TRUE(asleep(1));
  // One millisecond short of the five seconds the task must still be in its first sleep, with no
  // request sent.
  f.fake.clock.advance(5s - 1ms);
  ASSERT_TRUE(asleep(1));
  EXPECT_EQ(passes(), 0u);
  f.fake.clock.advance(1ms);
  ASSERT_TRUE(asleep(2));
  EXPECT_EQ(passes(), 1u);
  EXPECT_EQ(f.app->prompt_overrides().find(Mode::Scam), kScam);

  f.fake.clock.advance(3h - 1ms);
  ASSERT_TRUE(asleep(2));
  EXPECT_EQ(passes(), 1u);
  f.fake.clock.advance(1ms);
  ASSERT_TRUE(asleep(3));
  EXPECT_EQ(passes(), 2u);
  EXPECT_EQ(f.fake.clock.sleeps(), (std::vector<Duration>{5s, 3h, 3h}));

  // The app goes before the join: run_all returns only when the task has ended, so joining first
  // would hang.
  f.app.reset();  // the program ends: the task stops at its sleep
  runtime.join();
  EXPECT_EQ(passes(), 2u);
}

}  // namespace
}  // namespace velorin
