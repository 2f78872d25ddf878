// The fake Gemini that the network tests stand on: its routes, its default answers, what it
// records and how it lets a held answer go.
#include "support/fake_gemini.h"

#include <gtest/gtest.h>

#include <future>

#include "net/curl_client.h"
#include "support/loopback.h"

namespace velorin {
namespace {

using namespace std::chrono_literals;
using testing::exchange;
using testing::FakeGemini;
using testing::ScriptedResponse;

TEST(FakeGemini, RecordsTheModelQueryHeadersAndBodyOfEachAttempt) {
  FakeGemini gemini;
  // Just one answer is queued, so the second POST to this address further down gets the fallback.
  gemini.stream().push(ScriptedResponse::event_stream({testing::sse_event(R"({"a":1})")}));
  auto client = make_curl_client();
  HttpRequest request;
  request.method = "POST";
  request.url = gemini.base() + "/models/gemini-3.5-flash-lite:streamGenerateContent?alt=sse";
  request.headers = {{"x-goog-api-key", "key-1"}, {"Content-Type", "application/json"}};
  request.body = R"({"contents":[]})";
  auto result = client->fetch(request, {});
  ASSERT_TRUE(result) << result.error().message;
  // The client hands back the event's raw framing, blank line included; nothing has parsed it yet.
  EXPECT_EQ(result->body, "data: {\"a\":1}\r\n\r\n");

  auto models = exchange(*client, "GET", gemini.base() + "/models?pageSize=1000");
  ASSERT_TRUE(models);
  EXPECT_EQ(models->body, R"({"models":[]})");
  auto root = exchange(*client, "HEAD", gemini.root());
  ASSERT_TRUE(root);
  EXPECT_EQ(root->head.status, 200);
  auto unscripted = exchange(*client, "POST", request.url, "{}");
  ASSERT_TRUE(unscripted);
  EXPECT_EQ(unscripted->head.status, 500);

  auto recorded = gemini.requests();
  // All four exchanges count, the HEAD and the unscripted POST too, in the order they were made.
  ASSERT_EQ(recorded.size(), 4u);
  EXPECT_EQ(FakeGemini::model_of(recorded[0]), "gemini-3.5-flash-lite");
  EXPECT_EQ(recorded[0].query, "alt=sse");
  EXPECT_EQ(*recorded[0].header("x-goog-api-key"), "key-1");
  EXPECT_EQ(recorded[0].body, R"({"contents":[]})");
  EXPECT_EQ(recorded[1].path, "/v1beta/models");
  EXPECT_EQ(recorded[1].query, "pageSize=1000");
  // The list's path has no slash after "models", so the streaming prefix doesn't match and the
  // model comes back empty.
  EXPECT_EQ(FakeGemini::model_of(recorded[1]), "");
  EXPECT_EQ(recorded[2].method, "HEAD");
  EXPECT_EQ(recorded[2].path, "/");
}

TEST(FakeGemini, HeldHeadIsLetGoWhenTheServerStops) {
  auto client = make_curl_client();
  // Declared after the client, so it is destroyed first: the future of std::async waits for its
  // task, which still uses the client by reference.
  std::future<Result<HttpResponse, HttpError>> pending;
  {
    FakeGemini gemini;
    gemini.stream().push(ScriptedResponse::held());
    const std::string url = gemini.base() + "/models/m:streamGenerateContent";
    // The address is copied into the task because the string belongs to the inner block, which
    // ends while the request may still be running.
    pending = std::async(std::launch::async,
                         [&client, url] { return exchange(*client, "POST", url, "{}"); });
    // Without this wait the server could stop before the request reached it, and no held answer
    // would be tested.
    ASSERT_TRUE(gemini.server().wait_for_requests(1));
  }  // stopping lets the held answer go, so tests never hang in teardown
  ASSERT_EQ(pending.wait_for(60s), std::future_status::ready);
  auto result = pending.get();
  // Either a transport error or a status other than 200 will do; what matters is that the call
  // returned.
  if (result) {
    EXPECT_NE(result->head.status, 200);
  }
}

}  // namespace
}  // namespace velorin
