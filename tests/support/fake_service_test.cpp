// The fake service that the network tests stand on: each route, its default answer and the
// record.
#include "support/fake_service.h"

#include <gtest/gtest.h>

#include "net/curl_client.h"
#include "support/loopback.h"

namespace velorin {
namespace {

using testing::exchange;
using testing::FakeService;
using testing::ScriptedResponse;

struct RouteCase {
  const char* method;
  const char* path;  // below the fake's base
  int status;
};

TEST(FakeService, EachRouteAnswersItsDefaultAndUnknownPathsGet404) {
  FakeService service;
  auto client = make_curl_client();
  // HEAD is answered by the GET route, while a GET on the generation path is 404 because that
  // route takes POST alone. The 404 rows for the prompts and the manifest come from their scripts,
  // the last two from having no route.
  for (RouteCase c :
       {RouteCase{"POST", "/v1/generate", 500}, RouteCase{"GET", "/v1/ping", 200},
        RouteCase{"HEAD", "/v1/ping", 200}, RouteCase{"POST", "/v1/saved", 204},
        RouteCase{"GET", "/prompts.json", 404}, RouteCase{"GET", "/updates/latest.json", 404},
        RouteCase{"GET", "/v1/generate", 404}, RouteCase{"GET", "/elsewhere", 404}}) {
    auto result = exchange(*client, c.method, service.base() + c.path);
    // An error status still counts as a result; this stops the test only when the exchange itself
    // failed.
    ASSERT_TRUE(result) << c.method << " " << c.path << ": " << result.error().message;
    EXPECT_EQ(result->head.status, c.status) << c.method << " " << c.path;
  }
  // One request per row, so the two that matched no route were recorded as well.
  EXPECT_EQ(service.requests().size(), 8u);
  // The GET and the HEAD, since the filter looks at the path and not at the method.
  EXPECT_EQ(service.requests_to("/v1/ping").size(), 2u);
}

TEST(FakeService, ScriptedAnswersComeOnceEachInOrderThenTheFallback) {
  FakeService service;
  // Two answers are queued for three requests, so the last one has to fall back to the default
  // 500.
  service.generate().push(ScriptedResponse::event_stream({"data: 1\r\n\r\n", "data: 2\r\n\r\n"}));
  service.generate().push(ScriptedResponse::json(429, R"({"error":{}})"));
  auto client = make_curl_client();

  auto first = exchange(*client, "POST", service.base() + "/v1/generate", R"({"mode":"scam"})");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->head.status, 200);
  EXPECT_EQ(*first->head.find("content-type"), "text/event-stream");
  // The body is both events joined in order, with their line endings unchanged.
  EXPECT_EQ(first->body, "data: 1\r\n\r\ndata: 2\r\n\r\n");
  auto second = exchange(*client, "POST", service.base() + "/v1/generate");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->head.status, 429);
  auto third = exchange(*client, "POST", service.base() + "/v1/generate");
  ASSERT_TRUE(third);
  EXPECT_EQ(third->head.status, 500);
  // Confirms that the queue ran out and the third answer did not come from it.
  EXPECT_EQ(service.generate().pending(), 0u);

  // Requests answered by the fallback are recorded like scripted ones, hence three.
  auto recorded = service.requests_to("/v1/generate");
  ASSERT_EQ(recorded.size(), 3u);
  EXPECT_EQ(recorded[0].method, "POST");
  EXPECT_EQ(recorded[0].body, R"({"mode":"scam"})");
}

}  // namespace
}  // namespace velorin
