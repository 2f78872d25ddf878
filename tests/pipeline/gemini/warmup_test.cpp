/*
 * Tests a request sent ahead of real work, whose answer does not matter, and the choice of usable
 * models from a model list. warm_up_request checks the address and then sends one HEAD request or
 * nothing at all, so these tests look only at what the scripted HTTP recorded. filter_models is a
 * plain function from parsed JSON to names.
 */
#include "pipeline/gemini/warmup.h"

#include <gtest/gtest.h>

#include "support/scripted_http.h"

namespace velorin {
namespace {

using testing::ScriptedHttp;
using testing::ScriptedReply;

// A 404, a refused connection and a time-out must all look the same to the caller, with no repeat.
// The scheme may be in capitals, and the URL goes out exactly as given.
TEST(WarmUp, SendsOneBareHeadRequestAndDropsTheAnswer) {
  struct Row {
    const char* url;
    ScriptedReply response;
  };
  Row rows[] = {
      {"https://127.0.0.1:9/velorin/v1/ping", ScriptedReply::ok({"a body nobody reads"})},
      {"HTTP://127.0.0.1:9", ScriptedReply::ok({}, 404)},
      {"http://127.0.0.1:9/", ScriptedReply::failure(HttpErrorKind::Connect)},
      {"http://127.0.0.1:9/", ScriptedReply::failure(HttpErrorKind::Timeout)},
  };
  for (Row& row : rows) {
    SCOPED_TRACE(row.url);
    ScriptedHttp http;
    http.push(std::move(row.response));
    warm_up_request(http, row.url);
    const auto requests = http.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "HEAD");
    EXPECT_EQ(requests[0].url, row.url);
    EXPECT_TRUE(requests[0].headers.empty());
    EXPECT_TRUE(requests[0].body.empty());
    EXPECT_FALSE(requests[0].follow_redirects);
    EXPECT_EQ(requests[0].total_timeout, std::chrono::seconds(5));
  }
}

// A scheme of http or https and a host are both needed. A space or a line break is refused too,
// because it would break up the request line.
TEST(WarmUp, AddressThatDoesNotParseSendsNothing) {
  for (const char* url : {"", "127.0.0.1:9", "ftp://127.0.0.1/", "http://", "https:///path",
                          "http://127.0.0.1/a b", "http://127.0.0.1/\r\nX: y"}) {
    SCOPED_TRACE(url);
    ScriptedHttp http;
    warm_up_request(http, url);
    EXPECT_TRUE(http.requests().empty());
  }
}

// A model stays if its name contains "flash" in lower case and its method list is an array holding
// exactly "generateContent". Names marked tts, image, live, audio or omni are dropped. Leading
// "models/" is removed, even twice, and a name without it is accepted. Entries of the wrong shape
// are skipped without an error.
TEST(FilterModels, KeepsTextFlashModelsInTheApiOrder) {
  const json models = json::parse(R"([
    {"name": "models/gemini-3.5-flash-lite", "supportedGenerationMethods": ["countTokens", "generateContent"]},
    {"name": "models/gemini-3.5-pro", "supportedGenerationMethods": ["generateContent"]},
    {"name": "models/models/gemini-2.5-flash", "supportedGenerationMethods": ["generateContent"]},
    {"name": "gemini-3.1-flash-lite", "supportedGenerationMethods": ["generateContent"]},
    {"name": "models/gemini-2.5-flash-preview-tts", "supportedGenerationMethods": ["generateContent"]},
    {"name": "models/gemini-2.5-flash-image", "supportedGenerationMethods": ["generateContent"]},
    {"name": "models/gemini-2.5-flash-live", "supportedGenerationMethods": ["generateContent"]},
    {"name": "models/gemini-2.5-flash-native-audio", "supportedGenerationMethods": ["generateContent"]},
    {"name": "models/gemini-omni-flash", "supportedGenerationMethods": ["generateContent"]},
    {"name": "models/gemini-Flash-X", "supportedGenerationMethods": ["generateContent"]},
    {"name": "models/text-embedding-flash", "supportedGenerationMethods": ["embedContent"]},
    {"name": "models/gemini-flash-a", "supportedGenerationMethods": ["GenerateContent"]},
    {"name": "models/gemini-flash-b", "supportedGenerationMethods": "generateContent"},
    {"name": "models/gemini-flash-c"},
    {"supportedGenerationMethods": ["generateContent"]},
    {"name": 7, "supportedGenerationMethods": ["generateContent"]},
    "models/gemini-flash-d",
    {"name": "models/gemini-3.5-flash-lite", "supportedGenerationMethods": [1, "generateContent"]}
  ])");
  // The first name appears twice because repeats are kept. The last entry passes although its
  // method list also holds a number.
  EXPECT_EQ(filter_models(models),
            (std::vector<std::string>{"gemini-3.5-flash-lite", "gemini-2.5-flash",
                                      "gemini-3.1-flash-lite", "gemini-3.5-flash-lite"}));
  // An object or a null in place of the list gives no models instead of an exception.
  EXPECT_TRUE(filter_models(json::object()).empty());
  EXPECT_TRUE(filter_models(json()).empty());
}

}  // namespace
}  // namespace velorin
