/*
 * Tests how a request is written for the wire and how a call is repeated with less after certain
 * refusals. The body and wire tests compare exact text from gemini_request_body and
 * gemini_stream_request. The adaptation table feeds scripted replies to stream_generate through
 * call(), one reply per attempt, and then reads the recorded requests back with sent_of to see
 * what each attempt still carried. The last tests run stream_generate directly, because they stop
 * it part way or hand it a key it must refuse before sending. Each call gets its own fake clock
 * and scripted HTTP, so no state passes between rows.
 */
#include "pipeline/gemini/request.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/fake/clock.h"
#include "support/scripted_http.h"
#include "support/stream_fixture.h"

namespace velorin {
namespace {

using testing::ScriptedHttp;
using testing::ScriptedReply;
using testing::text_event;
using K = ApiErrorKind;
using A = Adaptation;

constexpr std::string_view kBase = "http://127.0.0.1:9/v1beta";

// Switches on every optional part. The quotes and line feed in the system text must come out
// escaped in the JSON, while the two UTF-8 bytes in the user text must pass through as they are.
GeminiRequest full_request() {
  return {.api_base = std::string(kBase),
          .api_key = "AIzaKEY",
          .model = "gemini-3.5-flash-lite",
          .system = "Sys \"q\"\n",
          .user = "Labas \xC5\xA1",
          .image = "iVBORw0KGgo=",
          .json = true,
          .search = true,
          .thinking = true};
}

// The body is compared as text, not as parsed JSON, so key order counts: "data" comes before
// "mime_type", and "contents" before "generationConfig". Inside the raw literals a backslash is a
// real character, so the expected system text holds the escaped form of the quotes and the line
// feed.
TEST(GeminiRequestBody, FullBodyKeysAscendingAtEveryLevel) {
  EXPECT_EQ(
      gemini_request_body(full_request()),
      R"({"contents":[{"parts":[{"text":"Labas )"
      "\xC5\xA1"
      R"("},{"inline_data":{"data":"iVBORw0KGgo=","mime_type":"image/png"}}],"role":"user"}],)"
      R"("generationConfig":{"responseMimeType":"application/json","thinkingConfig":{"thinkingLevel":"minimal"}},)"
      R"("safetySettings":[{"category":"HARM_CATEGORY_HARASSMENT","threshold":"BLOCK_NONE"},)"
      R"({"category":"HARM_CATEGORY_HATE_SPEECH","threshold":"BLOCK_NONE"},)"
      R"({"category":"HARM_CATEGORY_SEXUALLY_EXPLICIT","threshold":"BLOCK_NONE"},)"
      R"({"category":"HARM_CATEGORY_DANGEROUS_CONTENT","threshold":"BLOCK_NONE"}],)"
      R"("systemInstruction":{"parts":[{"text":"Sys \"q\"\n"}]},"tools":[{"google_search":{}}]})");
}

// Empty system and user texts still produce a part with an empty "text". generationConfig stays as
// an empty object, while "tools" is left out altogether; sent_of relies on both.
TEST(GeminiRequestBody, MinimalBody) {
  GeminiRequest request;
  request.model = "m";
  EXPECT_EQ(gemini_request_body(request),
            R"({"contents":[{"parts":[{"text":""}],"role":"user"}],"generationConfig":{},)"
            R"("safetySettings":[{"category":"HARM_CATEGORY_HARASSMENT","threshold":"BLOCK_NONE"},)"
            R"({"category":"HARM_CATEGORY_HATE_SPEECH","threshold":"BLOCK_NONE"},)"
            R"({"category":"HARM_CATEGORY_SEXUALLY_EXPLICIT","threshold":"BLOCK_NONE"},)"
            R"({"category":"HARM_CATEGORY_DANGEROUS_CONTENT","threshold":"BLOCK_NONE"}],)"
            R"("systemInstruction":{"parts":[{"text":""}]}})");
}

// The key travels in a header and does not appear in the URL. The model name sits between
// "/models/" and the method name, which is where sent_of later cuts it out.
TEST(GeminiRequestBody, WireForm) {
  const HttpRequest http = gemini_stream_request(full_request());
  EXPECT_EQ(http.method, "POST");
  EXPECT_EQ(http.url,
            "http://127.0.0.1:9/v1beta/models/gemini-3.5-flash-lite:streamGenerateContent?alt=sse");
  EXPECT_EQ(http.headers,
            (Headers{{"x-goog-api-key", "AIzaKEY"}, {"content-type", "application/json"}}));
  EXPECT_FALSE(http.follow_redirects);
  EXPECT_EQ(http.head_timeout, std::chrono::seconds(30));
  EXPECT_EQ(http.chunk_timeout, std::chrono::seconds(60));
  EXPECT_EQ(http.total_timeout, std::chrono::milliseconds(0));
  EXPECT_EQ(http.body, gemini_request_body(full_request()));
}

// A stream of one event. `finish` is the finish reason given to that event, such as MAX_TOKENS for
// a cut-off answer or SAFETY for a block.
ScriptedReply answer(const std::string& text, const char* finish = nullptr) {
  return ScriptedReply::ok({text_event(text, finish)});
}
// Refuses at HTTP level: the status goes both on the response and into the "code" of its JSON
// body.
ScriptedReply refusal(int status, const std::string& message) {
  return ScriptedReply::ok({json{{"error", {{"code", status}, {"message", message}}}}.dump()},
                           status);
}
// Carries the same error object as refusal(), but inside an event of a stream that began normally.
// The HTTP status gives no hint here, so the error must be found while events are read.
ScriptedReply stream_error(int status, const std::string& message) {
  return ScriptedReply::ok(
      {"data: " + json{{"error", {{"code", status}, {"message", message}}}}.dump() + "\n\n"});
}
// "PerDay" in the message is what separates this from per_minute(): both are 429, but this one is
// expected to be reported as QuotaDaily.
ScriptedReply quota() {
  return refusal(429, "Quota exceeded for GenerateRequestsPerDay");
}
ScriptedReply per_minute() {
  return refusal(429, "Quota exceeded per minute");
}
// A 400 whose message speaks of thinking is expected as K::Thinking, which can be answered by
// dropping the thinking option.
ScriptedReply no_thinking() {
  return refusal(400, "Thinking level is not supported");
}
// Leads to the fallback model, unless the request is already on it.
ScriptedReply gone() {
  return refusal(404, "models/x is not found");
}

// What one attempt carried.
struct Sent {
  std::string model;
  bool search;
  bool thinking;
  // Lets a whole list of attempts be compared with one EXPECT_EQ.
  bool operator==(const Sent&) const = default;
};

// Recovers the model by length alone: the first 33 characters (the base plus "/models/") and the
// last 30 (the suffix) are cut off. The URL must therefore start with kBase, which call() ensures
// by setting api_base itself.
Sent sent_of(const HttpRequest& request) {
  const json body = json::parse(request.body);
  const std::string prefix = std::string(kBase) + "/models/";
  const std::string suffix = ":streamGenerateContent?alt=sse";
  std::string model = request.url.substr(prefix.size());
  model.resize(model.size() - suffix.size());
  // Indexing a const json needs the key to be present. That holds because the body has a
  // generationConfig even when nothing is set in it, as MinimalBody checks.
  return {model, body.contains("tools"), body["generationConfig"].contains("thinkingConfig")};
}

struct Call {
  // Starts as a failure so that the struct can be built before stream_generate has returned
  // anything.
  Result<StreamOutcome, ApiError> result = fail(ApiError{});
  std::vector<Sent> sent;
  std::string text;  // the Text events, joined
  // Counted over all attempts of the call, so a refused attempt that wrongly announced its end
  // would show up as an extra one.
  size_t dones = 0;
  size_t events = 0;
};

// Queues the replies in order, runs one stream_generate to its end and gathers what the sink saw
// and what was sent. The base and key are overwritten, so table rows need not set them. A reply
// left in the queue is not an error in itself; the list of sent requests shows whether it was
// used.
Call call(GeminiRequest request, std::vector<ScriptedReply> script, std::stop_token stop = {}) {
  fake::FakeClock clock;
  ScriptedHttp http;
  for (auto& response : script) http.push(std::move(response));
  request.api_base = kBase;
  request.api_key = "key";
  Call c;
  c.result = stream_generate(
      http, request, stop,
      [&](const StreamEvent& e) {
        ++c.events;
        if (e.kind == StreamEvent::Kind::Text) c.text += e.text;
        if (e.kind == StreamEvent::Kind::Done) ++c.dones;
      },
      clock);
  for (const HttpRequest& r : http.requests()) c.sent.push_back(sent_of(r));
  return c;
}

// Each row scripts the replies and states the attempts expected, the joined text, and either an
// outcome or an error. An attempt is repeated only when the refusal points at something the
// request can still give up: search, thinking or the chosen model. Replies reading "never" sit
// behind a failure that must be final; using one would add a request and change the text.
TEST(StreamGenerate, AdaptationTable) {
  const std::string flash = "gemini-3.5-flash-lite";
  // The fallback rows can tell a changed model from an unchanged one only while this differs from
  // the name in `flash`.
  const std::string lite(kFallbackModel);
  const GeminiRequest all_on{
      .model = flash, .system = "s", .user = "u", .search = true, .thinking = true};
  const GeminiRequest no_search{.model = flash, .system = "s", .user = "u", .thinking = true};
  const GeminiRequest plain{.model = flash, .system = "s", .user = "u"};
  GeminiRequest on_fallback = all_on;
  on_fallback.model = lite;

  struct Row {
    const char* name;
    GeminiRequest request;
    std::vector<ScriptedReply> script;
    std::vector<Sent> sent;
    std::optional<StreamOutcome> outcome;  // else `error`
    ApiError error;
    std::string text;
  };
  // What the first attempt carries when nothing has been dropped yet.
  const Sent all{flash, true, true};
  std::vector<Row> rows;
  rows.push_back(
      {"success at once", all_on, {answer("ok")}, {all}, StreamOutcome{{}, false}, {}, "ok"});
  // MAX_TOKENS is still a success. The outcome's second field reports the cut, and the sink gets
  // its Done as usual.
  rows.push_back({"cut off",
                  plain,
                  {answer("long", "MAX_TOKENS")},
                  {{flash, false, false}},
                  StreamOutcome{{}, true},
                  {},
                  "long"});
  // Only search is given up; the second attempt keeps the same model and the thinking option.
  rows.push_back({"daily quota drops the search",
                  all_on,
                  {quota(), answer("ok")},
                  {all, {flash, false, true}},
                  StreamOutcome{{A::SearchDropped}, false},
                  {},
                  "ok"});
  rows.push_back({"rate limit drops the search",
                  all_on,
                  {per_minute(), answer("ok")},
                  {all, {flash, false, true}},
                  StreamOutcome{{A::SearchDropped}, false},
                  {},
                  "ok"});
  // With search already off there is nothing left to drop for a quota error, so it goes back to
  // the caller although thinking is still on. The "09:00" depends on the fake clock's wall time.
  rows.push_back({"daily quota without search is returned",
                  no_search,
                  {quota(), answer("never")},
                  {{flash, false, true}},
                  std::nullopt,
                  {K::QuotaDaily, "09:00"},
                  ""});
  rows.push_back({"thinking refused drops it",
                  no_search,
                  {no_thinking(), answer("ok")},
                  {{flash, false, true}, {flash, false, false}},
                  StreamOutcome{{A::ThinkingDropped}, false},
                  {},
                  "ok"});
  rows.push_back({"thinking refused without thinking is returned",
                  plain,
                  {no_thinking()},
                  {{flash, false, false}},
                  std::nullopt,
                  {K::Thinking, ""},
                  ""});
  rows.push_back({"model gone falls back",
                  plain,
                  {gone(), answer("ok")},
                  {{flash, false, false}, {lite, false, false}},
                  StreamOutcome{{A::FallbackModel}, false},
                  {},
                  "ok"});
  // A second move to the same model would change nothing, so the 404 is returned after one
  // request, even with search and thinking still on.
  rows.push_back({"fallback model gone is returned",
                  on_fallback,
                  {gone()},
                  {{lite, true, true}},
                  std::nullopt,
                  {K::ModelGone, ""},
                  ""});
  // Changes add up from attempt to attempt, and the outcome lists them in the order they were
  // made: four requests, three adaptations.
  rows.push_back({"all three in turn",
                  all_on,
                  {quota(), no_thinking(), gone(), answer("ok")},
                  {all, {flash, false, true}, {flash, false, false}, {lite, false, false}},
                  StreamOutcome{{A::SearchDropped, A::ThinkingDropped, A::FallbackModel}, false},
                  {},
                  "ok"});
  // The order of refusals differs from the row above, and so does the order of changes: model,
  // then thinking, then search. The second quota error finds search already off, so it is returned
  // and the fifth reply stays unused.
  rows.push_back({"a fourth failure ends it",
                  all_on,
                  {gone(), no_thinking(), quota(), quota(), answer("never")},
                  {all, {lite, true, true}, {lite, true, false}, {lite, false, false}},
                  std::nullopt,
                  {K::QuotaDaily, "09:00"},
                  ""});
  // The first attempt hands over "a" before its error event arrives. The sink cannot take that
  // back, so the repeat adds "b" to it and the joined text is "ab", with one Done at the end.
  rows.push_back({"refusal inside the stream is adapted; earlier text stays",
                  all_on,
                  {ScriptedReply::ok({text_event("a"),
                                      "data: {\"error\":{\"code\":400,"
                                      "\"message\":\"thinking is not "
                                      "supported\"}}\n\n"}),
                   answer("b")},
                  {all, {flash, true, false}},
                  StreamOutcome{{A::ThinkingDropped}, false},
                  {},
                  "ab"});
  rows.push_back({"in-stream daily quota drops the search",
                  all_on,
                  {stream_error(429, "PerDay limit"), answer("ok")},
                  {all, {flash, false, true}},
                  StreamOutcome{{A::SearchDropped}, false},
                  {},
                  "ok"});
  // Each request here has search, thinking and a replaceable model to give up, yet one attempt is
  // expected, since none of these errors would be cured by that. Spelling out the first pair gives
  // the list its element type.
  for (auto [status, kind] :
       {std::pair{401, K::BadKey}, {403, K::BadKey}, {402, K::Credits}, {503, K::Overloaded}}) {
    rows.push_back({"never retried",
                    all_on,
                    {refusal(status, "x"), answer("never")},
                    {all},
                    std::nullopt,
                    {kind, ""},
                    ""});
  }
  rows.push_back({"connection failure is never retried",
                  all_on,
                  {ScriptedReply::failure(HttpErrorKind::Connect), answer("never")},
                  {all},
                  std::nullopt,
                  {K::Network, ""},
                  ""});
  rows.push_back({"a time-out is never retried",
                  all_on,
                  {ScriptedReply::failure(HttpErrorKind::Timeout), answer("never")},
                  {all},
                  std::nullopt,
                  {K::Timeout, ""},
                  ""});
  // The head and one event arrive before the time-out, so the text "a" is kept while the call
  // still ends in an error.
  rows.push_back({"a stalled stream is a time-out",
                  all_on,
                  {ScriptedReply::failure(HttpErrorKind::Timeout, true, {text_event("a")})},
                  {all},
                  std::nullopt,
                  {K::Timeout, ""},
                  "a"});
  // The text in the blocking event is handed over first; the finish reason then becomes the detail
  // of the error.
  rows.push_back({"a block is never retried",
                  all_on,
                  {answer("part", "SAFETY"), answer("never")},
                  {all},
                  std::nullopt,
                  {K::Blocked, "SAFETY"},
                  "part"});
  // Even a valid event under status 201 is treated as an error body: it lands in the message after
  // "201: " and no text reaches the sink.
  rows.push_back({"a status other than 200 is not read as a stream",
                  plain,
                  {ScriptedReply::ok({text_event("x")}, 201)},
                  {{flash, false, false}},
                  std::nullopt,
                  {K::Other, "201: " + text_event("x")},
                  ""});

  for (Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The script is moved out, so a row can be run once only.
    const Call c = call(row.request, std::move(row.script));
    EXPECT_EQ(c.sent, row.sent);
    EXPECT_EQ(c.text, row.text);
    if (row.outcome) {
      // An ASSERT leaves the whole test, which keeps the dereference below from touching a missing
      // value.
      ASSERT_TRUE(c.result.ok()) << api_error_code(c.result.error().kind);
      EXPECT_EQ(*c.result, *row.outcome);
      EXPECT_EQ(c.dones, 1u);
    } else {
      ASSERT_FALSE(c.result.ok());
      EXPECT_EQ(c.result.error(), row.error);
      // A failed call must not announce an end, even when some text was already handed over.
      EXPECT_EQ(c.dones, 0u);
    }
  }
}

// The call blocks until its reply comes, so it runs on a second thread while the test stops it
// from outside. Cancelling counts as a success without Done. In the second row the stop comes
// during the repeat, so the search already dropped is still reported.
TEST(StreamGenerate, CancelWhileTheHeadIsHeldReturnsAtOnceWithNothingSent) {
  struct Row {
    std::vector<ScriptedReply> script;
    std::vector<Adaptation> adaptations;
  };
  Row rows[] = {
      {{ScriptedReply::held()}, {}},
      {{quota(), ScriptedReply::held()}, {A::SearchDropped}},
  };
  for (Row& row : rows) {
    fake::FakeClock clock;
    ScriptedHttp http;
    for (auto& response : row.script) http.push(std::move(response));
    std::stop_source stop;
    size_t events = 0;
    std::optional<Result<StreamOutcome, ApiError>> result;
    std::thread caller([&] {
      result = stream_generate(
          http,
          GeminiRequest{.api_base = std::string(kBase),
                        .api_key = "key",
                        .model = "m",
                        .system = "s",
                        .user = "u",
                        .search = true,
                        .thinking = true},
          stop.get_token(), [&](const StreamEvent&) { ++events; }, clock);
    });
    // The stop must wait until the last reply is being held. Stopping earlier could end the call
    // before its final request went out, and the request count below would then be wrong.
    ASSERT_TRUE(http.wait_until_holding());
    stop.request_stop();
    // `result` and `events` are written by the other thread without a lock, so they may be read
    // only after the join.
    caller.join();
    ASSERT_TRUE(result->ok());
    EXPECT_EQ(**result, (StreamOutcome{row.adaptations, false}));
    EXPECT_EQ(events, 0u);
    EXPECT_EQ(http.requests().size(), row.script.size());
  }
}

TEST(StreamGenerate, CancelMidStreamSendsNothingMore) {
  std::stop_source stop;
  fake::FakeClock clock;
  ScriptedHttp http;
  // "a" and "b" arrive in one piece. When the sink stops at "a", "b" has already been received and
  // must still be held back, as must the later piece with "c".
  http.push(ScriptedReply::ok({text_event("a") + text_event("b"), text_event("c")}));
  std::vector<std::string> texts;
  auto result = stream_generate(
      http,
      GeminiRequest{.api_base = std::string(kBase),
                    .api_key = "key",
                    .model = "m",
                    .system = "s",
                    .user = "u"},
      stop.get_token(),
      [&](const StreamEvent& e) {
        // Any event other than text leaves a visible mark, so a Done after the stop would fail the
        // comparison.
        texts.push_back(e.kind == StreamEvent::Kind::Text ? e.text : "<other>");
        stop.request_stop();
      },
      clock);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(*result, (StreamOutcome{{}, false}));
  EXPECT_EQ(texts, std::vector<std::string>{"a"});
}

// Sent as it stands, this key would end its header line and start another, "X-Other: 1". It must
// be refused as BadKey before any request is made, which the empty request list proves.
TEST(StreamGenerate, KeyWithALineBreakIsNeverSent) {
  fake::FakeClock clock;
  ScriptedHttp http;
  http.push(answer("never"));
  auto result = stream_generate(
      http,
      GeminiRequest{.api_base = std::string(kBase),
                    .api_key = "AIza\r\nX-Other: 1",
                    .model = "m",
                    .system = "s",
                    .user = "u"},
      {}, [](const StreamEvent&) {}, clock);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), (ApiError{K::BadKey, {}}));
  EXPECT_TRUE(http.requests().empty());
}

}  // namespace
}  // namespace velorin
