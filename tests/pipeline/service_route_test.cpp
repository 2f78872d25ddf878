/*
 * Tests generate_via_service, which posts a JSON body to the configured base addresses in order,
 * passes streamed text to a callback and records reported seconds as synced. Some tests use the
 * real curl engine against loopback ports; others script the replies or move a virtual clock, so
 * that time limits and cancellation need no real waiting. The tests start from 100 saved and 10
 * synced seconds: after a run reporting 40, a count of 50 means the seconds were recorded and 10
 * means they were not.
 */
#include "pipeline/service_route.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "net/curl_client.h"
#include "support/app_fixture.h"
#include "support/dead_ports.h"
#include "support/fake_service.h"
#include "support/scripted_http.h"
#include "support/stream_fixture.h"

namespace velorin {
namespace {

using namespace std::chrono_literals;
using testing::AppFixture;
using testing::FakeService;
using testing::RefusingPort;
using testing::ScriptedHttp;
using testing::ScriptedReply;
using testing::ScriptedResponse;
using testing::text_event;
using K = ApiErrorKind;

// Sent as it stands in every run. The seconds to record come from the separate `saved` argument,
// so runs that pass 0 or 90 still send 40 here. The non-ASCII letter checks that UTF-8 text
// arrives unchanged.
const json kBody = {{"mode", "santrauka"}, {"saved", 40}, {"text", "labas \xC5\xA1"}};

struct Outcome {
  // Starts as a failure, so an outcome that was never filled in cannot pass for a success.
  Result<StreamOutcome, ApiError> result = fail(ApiError{});
  std::string text;  // the Text pieces, joined
};

// Settings with 100 s saved and 10 of them reported.
Settings counted_settings() {
  Settings settings = default_settings();
  settings.saved_seconds = 100;
  settings.saved_synced = 10;
  return settings;
}

// Runs one request to its end and gathers what the callback received. The default stop token has
// no source behind it and so never asks for a stop.
Outcome generate(AppFixture& f, uint64_t saved, std::stop_token stop = {}) {
  Outcome out;
  out.result =
      generate_via_service(*f.app, *f.http, kBody, saved, stop, [&](const StreamEvent& event) {
        if (event.kind == StreamEvent::Kind::Text) out.text += event.text;
      });
  return out;
}

// Reads the live state, not the settings file; tests that care about persistence read the file as
// well.
uint64_t synced(AppFixture& f) {
  return settings_snapshot(f.app->state()).saved_synced;
}

// On loopback, with the real engine: which base answers, and what a refusal becomes.
class ServiceRoute : public ::testing::Test {
 protected:
  RefusingPort refused;
  RefusingPort refused_too;
  FakeService service;
  // After the server: the client goes first and closes its kept-alive connections.
  std::shared_ptr<HttpClient> curl = make_curl_client();
};

TEST_F(ServiceRoute, FirstBaseRefusedTheSecondStreamsTheAnswer) {
  service.generate().push(ScriptedResponse::event_stream({text_event("Lab"), text_event("as")}));
  AppFixture f(testing::test_config_with("", {refused.origin() + "/velorin", service.base()}),
               curl);
  f.register_state(counted_settings());

  Outcome out = generate(f, 40);
  ASSERT_TRUE(out.result) << api_error_code(out.result.error().kind);
  // The second field tells whether the answer was cut off at the output limit; the MAX_TOKENS case
  // below expects it true.
  EXPECT_EQ(*out.result, (StreamOutcome{{}, false}));
  EXPECT_EQ(out.text, "Labas");
  auto sent = service.requests_to("/v1/generate");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  // The service must receive exactly the compact dump of the body, with nothing added on the way.
  EXPECT_EQ(sent[0].body, dump_compact(kBody));
  ASSERT_NE(sent[0].header("content-type"), nullptr);
  EXPECT_EQ(*sent[0].header("content-type"), "application/json");
  EXPECT_EQ(synced(f), 50u);
  // The new count must be on disk too, or a restart would report the same 40 seconds again.
  auto file = read_settings_json(testing::read_file(f.app->state().settings_path));
  ASSERT_TRUE(file);
  EXPECT_EQ(file->saved_synced, 50u);
}

TEST_F(ServiceRoute, BothBasesRefusedIsANetworkError) {
  AppFixture f(testing::test_config_with(
                   "", {refused.origin() + "/velorin", refused_too.origin() + "/velorin"}),
               curl);
  f.register_state(counted_settings());
  Outcome out = generate(f, 40);
  ASSERT_FALSE(out.result);
  EXPECT_EQ(out.result.error(), (ApiError{K::Network, ""}));
  EXPECT_EQ(synced(f), 10u);
}

// One scripted answer with the result it must become. `text` is what the callback must have
// received even when the run fails, as with "Half" before an error in the stream.
struct AnswerCase {
  const char* name;
  ScriptedResponse response;
  Result<StreamOutcome, ApiError> expected;
  std::string text;
};

TEST_F(ServiceRoute, AnswersOfTheFirstBase) {
  const AnswerCase cases[] = {
      {"stream cut off at the output limit",
       ScriptedResponse::event_stream({text_event("Part"), text_event("ial", "MAX_TOKENS")}),
       StreamOutcome{{}, true}, "Partial"},
      {"too long with a message",
       ScriptedResponse::json(400, R"({"error":{"code":"too_long","message":"Max 5000 words."}})"),
       fail(ApiError{K::TooLong, "Max 5000 words."}), ""},
      {"too long without a message",
       ScriptedResponse::json(400, R"({"error":{"code":"too_long"}})"),
       fail(ApiError{K::TooLong, ""}), ""},
      {"too long with a message that is no text",
       ScriptedResponse::json(400, R"({"error":{"code":"too_long","message":7}})"),
       fail(ApiError{K::TooLong, ""}), ""},
      {"HTML from a proxy",
       ScriptedResponse::text(503, "<html><body>Service Unavailable</body></html>", "text/html"),
       fail(ApiError{K::Overloaded, ""}), ""},
      {"another error object",
       ScriptedResponse::json(409, R"({"error":{"code":"busy","message":"Try later"}})"),
       fail(ApiError{K::Other, "409: Try later"}), ""},
      {"201 with a stream is no answer",
       [] {
         // The body is a valid stream, so the status alone must cause the rejection; the raw body
         // then ends up in the error text.
         ScriptedResponse r = ScriptedResponse::event_stream({text_event("no")});
         r.status = 201;
         return r;
       }(),
       fail(ApiError{K::Other, "201: " + text_event("no")}), ""},
      {"204 is no answer", ScriptedResponse::text(204, ""), fail(ApiError{K::Other, "204: "}), ""},
      {"an error object in the stream",
       ScriptedResponse::event_stream(
           {text_event("Half"), "data: {\"error\":{\"code\":503,\"message\":\"overloaded\"}}\n\n"}),
       fail(ApiError{K::Overloaded, ""}), "Half"},
  };
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.name);
    service.generate().push(c.response);
    // The second base refuses connections. If an error answer from the first one made the search
    // go on, the result would be a Network error and not the one expected. The fixture is new for
    // each case, so the count starts at 10 again.
    AppFixture f(testing::test_config_with("", {service.base(), refused.origin() + "/velorin"}),
                 curl);
    f.register_state(counted_settings());
    Outcome out = generate(f, 40);
    // Must hold before the branch below, since each branch reads the same side of both results.
    ASSERT_EQ(bool(out.result), bool(c.expected));
    if (c.expected) {
      EXPECT_EQ(*out.result, *c.expected);
      // A cut-off answer counts its seconds like a complete one.
      EXPECT_EQ(synced(f), 50u);
    } else {
      EXPECT_EQ(out.result.error(), c.expected.error());
      EXPECT_EQ(synced(f), 10u) << "seconds counted without a finished answer";
    }
    EXPECT_EQ(out.text, c.text);
  }
}

TEST_F(ServiceRoute, NothingSavedLeavesTheSettingsFileAlone) {
  service.generate().push(ScriptedResponse::event_stream({text_event("Ok")}));
  AppFixture f(testing::test_config_with("", {service.base()}), curl);
  f.register_state(counted_settings());
  Outcome out = generate(f, 0);
  ASSERT_TRUE(out.result);
  EXPECT_EQ(synced(f), 10u);
  // With nothing to add there must be no write at all, not merely a write of the same number.
  EXPECT_FALSE(std::filesystem::exists(f.app->state().settings_path));
}

// With scripted exchanges: time limits and cancellation.
class ServiceRouteScripted : public ::testing::Test {
 protected:
  ServiceRouteScripted() { f.register_state(counted_settings()); }
  // Declared before the fixture because members are initialised in this order and the fixture is
  // built from it. The constructor body runs after both.
  std::shared_ptr<ScriptedHttp> http = std::make_shared<ScriptedHttp>();
  AppFixture f{http};
};

TEST_F(ServiceRouteScripted, AFirstBaseThatNeverAnswersIsATimeoutAndTheSecondIsNotAsked) {
  http->push(ScriptedReply::failure(HttpErrorKind::Timeout));
  // Left in the queue on purpose: if the second base were asked, this reply would turn the run
  // into a success. Unlike a refused connection, a timeout ends the search.
  http->push(ScriptedReply::ok({text_event("never")}));
  Outcome out = generate(f, 40);
  ASSERT_FALSE(out.result);
  EXPECT_EQ(out.result.error(), (ApiError{K::Timeout, ""}));
  auto sent = http->requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].url, "http://127.0.0.1:9/velorin/v1/generate");
  EXPECT_EQ(sent[0].head_timeout, 30s);
  EXPECT_EQ(sent[0].chunk_timeout, 60s);
  EXPECT_EQ(synced(f), 10u);
}

// Refuses every connection after letting `cost` of virtual time pass, as a slow connect would.
class SlowRefusal final : public HttpClient {
 public:
  SlowRefusal(fake::FakeClock& clock, Duration cost) : clock_(clock), cost_(cost) {}
  Result<HttpHead, HttpError> stream(const HttpRequest& request, const HttpSink&,
                                     std::stop_token) override {
    seen.push_back(request);
    clock_.advance(cost_);
    HttpError error{HttpErrorKind::Connect, "refused"};
    // Marks the failure as one that happened while connecting. In the 20 s case below the search
    // goes on to the second base after it.
    error.connecting = true;
    return fail(error);
  }
  std::vector<HttpRequest> seen;

 private:
  fake::FakeClock& clock_;
  Duration cost_;
};

TEST(ServiceRouteDeadline, ThirtySecondsBoundTheSearchAcrossBothBases) {
  struct Case {
    Duration first_costs;
    size_t asked;
    std::optional<std::chrono::milliseconds> second_head_limit;
    ApiErrorKind kind;
  };
  // A first refusal that takes 20 s leaves 30 - 20 = 10 s for the second base, which is asked with
  // that limit and refuses too, giving Network. One that takes 30 s leaves nothing: the second
  // base is not asked, and the result is Timeout although the only failure seen was a refused
  // connection.
  for (const Case& c : {Case{20s, 2, 10s, K::Network}, Case{30s, 1, std::nullopt, K::Timeout}}) {
    AppFixture f;
    f.register_state(counted_settings());
    SlowRefusal http(f.fake.clock, c.first_costs);
    auto result = generate_via_service(*f.app, http, kBody, 40, {}, [](const StreamEvent&) {});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, c.kind);
    ASSERT_EQ(http.seen.size(), c.asked);
    EXPECT_EQ(http.seen[0].head_timeout, 30s);
    if (c.second_head_limit) {
      EXPECT_EQ(http.seen[1].head_timeout, *c.second_head_limit);
    }
  }
}

TEST_F(ServiceRouteScripted, CancelledBeforeTheHeadSucceedsQuietlyAndCountsTheSeconds) {
  http->push(ScriptedReply::held());
  std::stop_source stop;
  Outcome out;
  std::thread runner([&] { out = generate(f, 40, stop.get_token()); });
  // The stop must come while the request is in flight; asked for earlier, it would test a run
  // cancelled before it had sent anything.
  ASSERT_TRUE(http->wait_until_holding());
  stop.request_stop();
  // The runner writes `out`, so it may be read only after the join.
  runner.join();
  ASSERT_TRUE(out.result);
  EXPECT_EQ(*out.result, (StreamOutcome{{}, false}));
  EXPECT_EQ(out.text, "");
  EXPECT_EQ(http->requests().size(), 1u) << "a cancelled run tried the next base";
  // The next run's body must not carry the same seconds again.
  EXPECT_EQ(synced(f), 50u);
  auto file = read_settings_json(testing::read_file(f.app->state().settings_path));
  ASSERT_TRUE(file);
  EXPECT_EQ(file->saved_synced, 50u);
}

TEST(ServiceRouteCancel, CancelledAfterTheHeadCountsTheReportedSeconds) {
  auto scripted = std::make_shared<ScriptedHttp>();
  std::stop_source stop;
  scripted->push(ScriptedReply::ok({text_event("One"), text_event("Two")}));
  // The hook asks for the stop while the reply is being delivered, so the cancel falls between the
  // two pieces.
  auto http = std::make_shared<testing::HookedHttp>(scripted, [&](size_t) { stop.request_stop(); });
  AppFixture f(http);
  f.register_state(counted_settings());
  Outcome out = generate(f, 40, stop.get_token());
  ASSERT_TRUE(out.result);
  EXPECT_EQ(out.text, "One") << "a piece reached the sink after the cancel";
  EXPECT_EQ(synced(f), 50u);
}

TEST_F(ServiceRouteScripted, OverlappingRunsNeverCountMoreThanWasSaved) {
  // Both runs were prepared before either finished, so both report the same 90 s.
  http->push(ScriptedReply::ok({text_event("A")}));
  http->push(ScriptedReply::ok({text_event("B")}));
  ASSERT_TRUE(generate(f, 90).result);
  EXPECT_EQ(synced(f), 100u);
  // The first run brings the count from 10 to 100. Adding 90 again would give 190, more than the
  // 100 seconds ever saved, so the count is held at the saved total.
  ASSERT_TRUE(generate(f, 90).result);
  EXPECT_EQ(synced(f), 100u);
  auto file = read_settings_json(testing::read_file(f.app->state().settings_path));
  ASSERT_TRUE(file);
  EXPECT_EQ(file->saved_synced, 100u);
}

}  // namespace
}  // namespace velorin
