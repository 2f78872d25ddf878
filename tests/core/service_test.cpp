/*
 * Tests the report of saved seconds to a primary base address with a fallback behind it. A call
 * queues the report on the fixture's executor, nothing is sent until run_all, and the reported
 * total grows only after a 2xx answer. The first tests talk to local servers through curl, the
 * later ones script the replies to control timeouts and queueing.
 */
#include "core/service.h"

#include <gtest/gtest.h>

#include "support/app_fixture.h"
#include "support/fake_service.h"
#include "support/scripted_http.h"

namespace velorin {
namespace {

using namespace std::chrono_literals;
using testing::AppFixture;
using testing::ScriptedHttp;
using testing::ScriptedReply;
using testing::ScriptedResponse;

// The total of 5000 differs from the reported count, so confusing the two fields would show in the
// results.
Settings with_reported(uint64_t seconds) {
  Settings settings = default_settings();
  settings.saved_seconds = 5000;
  settings.saved_anon_synced = seconds;
  return settings;
}

uint64_t reported(AppFixture& f) {
  return settings_snapshot(f.app->state()).saved_anon_synced;
}

class TimeSavedReport : public ::testing::Test, protected testing::ServiceBases {};

TEST_F(TimeSavedReport, RefusedPrimaryTheFallbackAccepts) {
  fallback.saved().push(ScriptedResponse::json(200, R"({"ok":true})"));
  AppFixture f(testing::test_config_with("", {refused.origin() + "/velorin", fallback.base()}),
               curl);
  f.register_state(with_reported(30));
  // The argument is the amount to add, not a new total: the body carries 120 and the reported
  // count goes from 30 to 150.
  sync_saved_seconds(*f.app, 120);
  f.executor.run_all();

  auto sent = fallback.requests_to("/v1/saved");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].body, R"({"seconds":120})");
  ASSERT_NE(sent[0].header("content-type"), nullptr);
  EXPECT_EQ(*sent[0].header("content-type"), "application/json");
  EXPECT_EQ(reported(f), 150u);
  // The new count must also reach the settings file, not just the state in memory.
  auto file = read_settings_json(testing::read_file(f.app->state().settings_path));
  ASSERT_TRUE(file);
  EXPECT_EQ(file->saved_anon_synced, 150u);
}

TEST_F(TimeSavedReport, AnswersOfThePrimary) {
  struct Case {
    ScriptedResponse answer;
    uint64_t after;
  };
  // Any answer settles the report: 204 and 201 add 120 to 30, while 500 and 302 leave 30 and do
  // not lead to the fallback.
  const Case cases[] = {
      {ScriptedResponse::text(204, ""), 150},
      {ScriptedResponse::json(201, "{}"), 150},
      {ScriptedResponse::json(500, R"({"error":"down"})"), 30},
      {ScriptedResponse::text(302, ""), 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer.status);
    primary.saved().push(c.answer);
    // A new fixture for each case starts again from 30, while the servers and their request logs
    // are shared by all cases.
    AppFixture f(testing::test_config_with("", {primary.base(), fallback.base()}), curl);
    f.register_state(with_reported(30));
    sync_saved_seconds(*f.app, 120);
    f.executor.run_all();
    EXPECT_EQ(reported(f), c.after);
  }
  // One request per case, so a failed answer is not retried either.
  EXPECT_EQ(primary.requests_to("/v1/saved").size(), std::size(cases));
  EXPECT_TRUE(fallback.requests().empty()) << "a base that answered was passed over";
}

TEST(TimeSavedReportScripted, APrimaryThatTimesOutEndsTheReport) {
  auto http = std::make_shared<ScriptedHttp>();
  http->push(ScriptedReply::failure(HttpErrorKind::Timeout));
  // Waits for a second request that must not come. A timeout does not tell whether the primary
  // took the report, so sending it elsewhere could count the seconds twice.
  http->push(ScriptedReply::ok({}, 204));
  AppFixture f(http);
  f.register_state(with_reported(30));
  sync_saved_seconds(*f.app, 120);
  f.executor.run_all();
  auto sent = http->requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].url, "http://127.0.0.1:9/velorin/v1/saved");
  EXPECT_EQ(sent[0].total_timeout, 15s);
  EXPECT_EQ(sent[0].headers, (Headers{{"content-type", "application/json"}}));
  EXPECT_EQ(reported(f), 30u);
}

TEST(TimeSavedReportScripted, OneReportInFlightAtATime) {
  auto http = std::make_shared<ScriptedHttp>();
  http->push(ScriptedReply::ok({}, 204));
  http->push(ScriptedReply::ok({}, 204));
  AppFixture f(http);
  f.register_state(with_reported(0));
  sync_saved_seconds(*f.app, 100);
  sync_saved_seconds(*f.app, 100);  // while the first is still queued: dropped
  EXPECT_EQ(f.executor.pending(), 1u);
  f.executor.run_all();
  // 100 and not 200: the dropped call adds nothing.
  EXPECT_EQ(reported(f), 100u);

  sync_saved_seconds(*f.app, 60);  // the first has ended: this one goes out
  f.executor.run_all();
  EXPECT_EQ(http->requests().size(), 2u);
  EXPECT_EQ(reported(f), 160u);
}

TEST(TimeSavedReportScripted, AReportThatNeverRanDoesNotBlockLaterOnes) {
  {
    // This fixture is destroyed with its report unsent. If the mark of a report in flight outlived
    // it, the second fixture's call would be dropped and its count would stay 0.
    auto http = std::make_shared<ScriptedHttp>();
    AppFixture f(http);
    f.register_state(with_reported(0));
    sync_saved_seconds(*f.app, 100);
    // The runtime goes away with the report still queued.
  }
  auto http = std::make_shared<ScriptedHttp>();
  http->push(ScriptedReply::ok({}, 204));
  AppFixture f(http);
  f.register_state(with_reported(0));
  sync_saved_seconds(*f.app, 100);
  f.executor.run_all();
  EXPECT_EQ(reported(f), 100u);
}

}  // namespace
}  // namespace velorin
