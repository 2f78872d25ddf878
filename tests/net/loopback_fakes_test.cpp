// The fakes that later network tests stand on: each route, its default answer and the record.
#include <gtest/gtest.h>

#include <future>

#include "net/curl_client.h"
#include "support/fake_gemini.h"
#include "support/fake_service.h"

namespace velorin {
namespace {

using namespace std::chrono_literals;
using testing::FakeGemini;
using testing::FakeService;
using testing::ScriptedResponse;

// Sends a request without headers of its own. A failed transfer comes back as the error side of
// the Result, so the caller must check it before reading the response.
Result<HttpResponse, HttpError> send(HttpClient& client, std::string method, std::string url,
                                     std::string body = {}) {
  HttpRequest request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.body = std::move(body);
  request.total_timeout = 5s;  // a hang guard
  return client.fetch(request, {});
}

struct RouteCase {
  const char* method;
  const char* path;  // below the fake's base
  int status;
};

TEST(FakeService, EachRouteAnswersItsDefaultAndUnknownPathsGet404) {
  FakeService service;
  auto client = make_curl_client();
  // The method is part of the route: POST to /v1/generate reaches it and, with nothing scripted,
  // gets 500, while GET on the same path gets 404.
  for (RouteCase c :
       {RouteCase{"POST", "/v1/generate", 500}, RouteCase{"GET", "/v1/ping", 200},
        RouteCase{"HEAD", "/v1/ping", 200}, RouteCase{"POST", "/v1/saved", 204},
        RouteCase{"GET", "/prompts.json", 404}, RouteCase{"GET", "/updates/latest.json", 404},
        RouteCase{"GET", "/v1/generate", 404}, RouteCase{"GET", "/elsewhere", 404}}) {
    auto result = send(*client, c.method, service.base() + c.path);
    // An HTTP error status still counts as a response, so even the 404 and 500 rows must give a
    // value here.
    ASSERT_TRUE(result) << c.method << " " << c.path << ": " << result.error().message;
    EXPECT_EQ(result->head.status, c.status) << c.method << " " << c.path;
  }
  // One request per row, so those answered with 404 are recorded too. The two for /v1/ping are its
  // GET and its HEAD.
  EXPECT_EQ(service.requests().size(), 8u);
  EXPECT_EQ(service.requests_to("/v1/ping").size(), 2u);
}

TEST(FakeService, ScriptedAnswersComeOnceEachInOrderThenTheFallback) {
  FakeService service;
  service.generate().push(ScriptedResponse::event_stream({"data: 1\r\n\r\n", "data: 2\r\n\r\n"}));
  service.generate().push(ScriptedResponse::json(429, R"({"error":{}})"));
  auto client = make_curl_client();

  auto first = send(*client, "POST", service.base() + "/v1/generate", R"({"mode":"scam"})");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->head.status, 200);
  EXPECT_EQ(*first->head.find("content-type"), "text/event-stream");
  EXPECT_EQ(first->body, "data: 1\r\n\r\ndata: 2\r\n\r\n");
  auto second = send(*client, "POST", service.base() + "/v1/generate");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->head.status, 429);
  // Both scripted answers are used up by now, so this request gets the route's default, 500.
  auto third = send(*client, "POST", service.base() + "/v1/generate");
  ASSERT_TRUE(third);
  EXPECT_EQ(third->head.status, 500);
  EXPECT_EQ(service.generate().pending(), 0u);

  auto recorded = service.requests_to("/v1/generate");
  ASSERT_EQ(recorded.size(), 3u);
  EXPECT_EQ(recorded[0].method, "POST");
  EXPECT_EQ(recorded[0].body, R"({"mode":"scam"})");
}

TEST(FakeGemini, RecordsTheModelQueryHeadersAndBodyOfEachAttempt) {
  FakeGemini gemini;
  gemini.stream().push(ScriptedResponse::event_stream({testing::sse_event(R"({"a":1})")}));
  auto client = make_curl_client();
  HttpRequest request;
  request.method = "POST";
  request.url = gemini.base() + "/models/gemini-3.5-flash-lite:streamGenerateContent?alt=sse";
  request.headers = {{"x-goog-api-key", "key-1"}, {"Content-Type", "application/json"}};
  request.body = R"({"contents":[]})";
  auto result = client->fetch(request, {});
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->body, "data: {\"a\":1}\r\n\r\n");

  auto models = send(*client, "GET", gemini.base() + "/models?pageSize=1000");
  ASSERT_TRUE(models);
  EXPECT_EQ(models->body, R"({"models":[]})");
  // The root lies above the base: this request is recorded with the path "/", while those under
  // the base begin with /v1beta.
  auto root = send(*client, "HEAD", gemini.root());
  ASSERT_TRUE(root);
  EXPECT_EQ(root->head.status, 200);
  // The first fetch took the only scripted stream, so the same URL now gets the default 500.
  auto unscripted = send(*client, "POST", request.url, "{}");
  ASSERT_TRUE(unscripted);
  EXPECT_EQ(unscripted->head.status, 500);

  auto recorded = gemini.requests();
  // In order: the scripted POST, the model list, the HEAD and the unscripted POST. The indexes
  // below rely on this count.
  ASSERT_EQ(recorded.size(), 4u);
  EXPECT_EQ(FakeGemini::model_of(recorded[0]), "gemini-3.5-flash-lite");
  EXPECT_EQ(recorded[0].query, "alt=sse");
  EXPECT_EQ(*recorded[0].header("x-goog-api-key"), "key-1");
  EXPECT_EQ(recorded[0].body, R"({"contents":[]})");
  EXPECT_EQ(recorded[1].path, "/v1beta/models");
  EXPECT_EQ(recorded[1].query, "pageSize=1000");
  EXPECT_EQ(FakeGemini::model_of(recorded[1]), "");
  EXPECT_EQ(recorded[2].method, "HEAD");
  EXPECT_EQ(recorded[2].path, "/");
}

TEST(FakeGemini, HeldHeadIsLetGoWhenTheServerStops) {
  auto client = make_curl_client();
  // Must outlive the fake: the destructor of a future from std::async waits for its task, so
  // inside the block it would wait on the held answer before the server could stop. The client is
  // declared first because the task uses it by reference.
  std::future<Result<HttpResponse, HttpError>> pending;
  {
    FakeGemini gemini;
    gemini.stream().push(ScriptedResponse::held());
    const std::string url = gemini.base() + "/models/m:streamGenerateContent";
    pending =
        std::async(std::launch::async, [&client, url] { return send(*client, "POST", url, "{}"); });
    // Without this wait the server could stop before the request arrived, and no held answer would
    // be tested.
    ASSERT_TRUE(gemini.server().wait_for_requests(1));
  }  // stopping lets the held answer go, so tests never hang in teardown
  ASSERT_EQ(pending.wait_for(60s), std::future_status::ready);
  auto result = pending.get();
  // Stopping may break the connection or end it with some response; either will do, as long as it
  // does not pass for a success.
  if (result) {
    EXPECT_NE(result->head.status, 200);
  }
}

}  // namespace
}  // namespace velorin
