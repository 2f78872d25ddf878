/*
 * Tests the path from raw stream bytes to events, one layer at a time. SseReader takes pieces of
 * any size, cuts them into events at blank lines and passes each JSON value on; events_from_json
 * turns one value into StreamEvents; exchange_sse runs a whole HTTP exchange and sorts its ending
 * into done, refused or failed. Text, sources and Done reach the sink, while a cut-off, block or
 * error is kept in the reader as truncated() or failure(). A caller feeds until feed() returns
 * false, and calls finish() only if it did not.
 */
#include "pipeline/gemini/sse.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fake/clock.h"
#include "support/scripted_http.h"

namespace velorin {
namespace {

using Kind = StreamEvent::Kind;

StreamEvent text(std::string t) {
  return {Kind::Text, std::move(t), {}, 0};
}
StreamEvent sources(std::vector<GroundingSource> s) {
  return {Kind::Sources, {}, std::move(s), 0};
}
// events_from_json returns this as an event, but the reader does not pass it to the sink; there it
// shows only through truncated().
StreamEvent truncated() {
  return {Kind::Truncated, {}, {}, 0};
}
// The reason travels in the text field. In the reader such an event becomes a failure of kind
// Blocked with the same reason.
StreamEvent blocked(std::string reason) {
  return {Kind::Blocked, std::move(reason), {}, 0};
}
// The message uses the text field as well, and `code` holds the number from the error object, or 0
// when that is not usable.
StreamEvent error(uint16_t code, std::string message) {
  return {Kind::Error, std::move(message), {}, code};
}
// Relies on a default-built event being Done with every other field empty.
StreamEvent done() {
  return {};
}

struct Read {
  std::vector<StreamEvent> events;
  bool truncated = false;
  std::optional<ApiError> failure;
};

// Plays the part of a caller: feeds the pieces in order, stops at the first false and copies the
// reader's final state. The result should depend on the joined bytes and not on where the pieces
// were split.
Read read_pieces(const std::vector<std::string>& pieces, std::stop_source* stop = nullptr) {
  fake::FakeClock clock;
  Read read;
  SseReader reader([&](const StreamEvent& e) { read.events.push_back(e); }, clock,
                   stop ? stop->get_token() : std::stop_token{});
  bool going = true;
  for (const std::string& piece : pieces) {
    going = reader.feed(piece);
    if (!going) break;
  }
  // Finishing is what produces Done, so it is skipped once feed() has reported that the read is
  // over.
  if (going) reader.finish();
  read.truncated = reader.truncated();
  read.failure = reader.failure();
  return read;
}

// A stream with every shape of framing the reader must take apart.
const std::string kSample =
    ": a comment line\n"
    "event: message\n"
    "data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"Labas, \"}]}}]}\r\n\r\n"
    "data:{\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"pasauli \xC5\xA1"
    "\xF0\x9F\x98\x80\"}]}}]}\n\n"
    "data: {\"candidates\":[{\"content\":\n"
    "data:    {\"parts\":[{\"text\":\"split\"}]}}]}\n\n"
    "Data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"ignored\"}]}}]}\n\n"
    "data: not json at all\n\n"
    "id: 7\n\n"
    "data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"hidden\",\"thought\":true},"
    "{\"text\":\"shown\"}]},\"groundingMetadata\":{\"groundingChunks\":[{\"web\":{\"title\":"
    "\"A\",\"uri\":\"https://a.example/\"}}]}}]}\r\n\n"
    "data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"end\"}]},"
    "\"finishReason\":\"MAX_TOKENS\"}]}\r\n\r\n"
    "data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"never closed\"}]}}]}\n";

// What is missing matters as much as what is listed. The "Data:" line has the wrong case, one
// payload is not JSON, the "id" event has no data, "hidden" is a thought, and the last event lacks
// its blank line, so none of them gives text. "split" comes from two data lines joined into one
// value.
const std::vector<StreamEvent> kSampleEvents = {
    text("Labas, "), text("pasauli \xC5\xA1\xF0\x9F\x98\x80"), text("split"),
    text("shown"),   sources({{"A", "https://a.example/"}}),   text("end"),
    done(),
};

// The MAX_TOKENS near the end sets truncated() but adds no entry to the events.
TEST(SseReader, SampleStreamGivesItsEvents) {
  const Read read = read_pieces({kSample});
  EXPECT_EQ(read.events, kSampleEvents);
  EXPECT_TRUE(read.truncated);
  EXPECT_FALSE(read.failure);
}

// The cuts fall inside UTF-8 characters, between "\r" and "\n", and within the word "data", so the
// reader must hold incomplete input until the rest comes. The first and last cuts also feed an
// empty piece, which must not end the read.
TEST(SseReader, SplittingTheStreamAtAnyByteChangesNothing) {
  for (size_t cut = 0; cut <= kSample.size(); ++cut) {
    const Read read = read_pieces({kSample.substr(0, cut), kSample.substr(cut)});
    ASSERT_EQ(read.events, kSampleEvents) << "cut at " << cut;
    ASSERT_TRUE(read.truncated) << "cut at " << cut;
  }
  std::vector<std::string> bytes;
  // Builds a string of one character for each byte, the finest split possible.
  for (char c : kSample) bytes.emplace_back(1, c);
  EXPECT_EQ(read_pieces(bytes).events, kSampleEvents);
}

TEST(SseReader, CarriageReturnBeforeTwoLineFeedsStaysInTheEvent) {
  // The "\n\n" ends the event first; the "\r" left on the last line is white space to JSON.
  const Read read =
      read_pieces({"data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"x\"}]}}]}\r\n\n"});
  EXPECT_EQ(read.events, (std::vector<StreamEvent>{text("x"), done()}));
}

// Lines without data, broken JSON and an empty payload are passed over without a failure. A body
// made up of such events therefore ends like an empty one, with Done alone.
TEST(SseReader, BodyWithoutEventsGivesOnlyDone) {
  for (const char* body :
       {"", "hello\n\nworld\n\n", "data: [1,\n\n", "data:\n\n", "event: x\r\n\r\n"}) {
    const Read read = read_pieces({body});
    EXPECT_EQ(read.events, (std::vector<StreamEvent>{done()})) << body;
    EXPECT_FALSE(read.truncated);
    EXPECT_FALSE(read.failure);
  }
}

// A block or error ends the read at once: "after" in the first row is not handed over, and no Done
// follows. The daily quota is recognised by "PERDAY" in capitals too. An error without a number
// counts as code 0, which gives "0: broke", and one that is not an object leaves the message empty
// as well.
TEST(SseReader, RefusalsEndTheReadAfterTheTextAlreadyHanded) {
  struct Row {
    std::string body;
    std::vector<StreamEvent> events;
    ApiError failure;
  };
  const Row rows[] = {
      {"data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"part\"}]}}]}\n\n"
       "data: {\"candidates\":[{\"finishReason\":\"SAFETY\"}]}\n\n"
       "data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"after\"}]}}]}\n\n",
       {text("part")},
       {ApiErrorKind::Blocked, "SAFETY"}},
      // Text and the blocking finish in one event: the text goes out first.
      {"data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"t\"}]},"
       "\"finishReason\":\"RECITATION\"}]}\n\n",
       {text("t")},
       {ApiErrorKind::Blocked, "RECITATION"}},
      {"data: {\"promptFeedback\":{\"blockReason\":\"PROHIBITED_CONTENT\"}}\n\n",
       {},
       {ApiErrorKind::Blocked, "PROHIBITED_CONTENT"}},
      {"data: {\"error\":{\"code\":429,\"message\":\"Quota GenerateRequestsPERDAY\"}}\n\n",
       {},
       {ApiErrorKind::QuotaDaily, "09:00"}},  // the fake clock's wall time is in March 2026
      {"data: {\"error\":{\"code\":400,\"message\":\"Thinking level is not supported\"}}\n\n",
       {},
       {ApiErrorKind::Thinking, ""}},
      {"data: {\"error\":{\"message\":\"broke\"}}\n\n", {}, {ApiErrorKind::Other, "0: broke"}},
      {"data: {\"error\":\"x\"}\n\n", {}, {ApiErrorKind::Other, "0: "}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.body);
    const Read read = read_pieces({row.body});
    EXPECT_EQ(read.events, row.events);  // never Done
    EXPECT_EQ(read.failure, row.failure);
  }
}

TEST(SseReader, AnEventThatNeverEndsIsCutOffWithNetwork) {
  const std::string piece(64 * 1024, 'a');
  std::vector<std::string> pieces = {"data: \""};
  // The loop runs once more than the limit divided by the piece size, so the total is above the
  // limit whatever its value. A limit of 1 MiB, for example, would give 17 pieces of 64 KiB. No
  // blank line ever comes, so all of it stays pending.
  for (size_t n = 0; n <= SseReader::kMaxPendingBytes / piece.size(); ++n) pieces.push_back(piece);
  const Read read = read_pieces(pieces);
  EXPECT_TRUE(read.events.empty());
  EXPECT_EQ(read.failure, (ApiError{ApiErrorKind::Network, {}}));
}

// The limit applies to an unfinished event and not to the whole stream. More than twice the limit
// arrives here in a single piece, yet each event is complete and must be handed over.
TEST(SseReader, LargeStreamOfCompleteEventsIsNotCutOff) {
  std::string event = "data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"" +
                      std::string(1000, 'z') + "\"}]}}]}\n\n";
  std::string body;
  while (body.size() < 2 * SseReader::kMaxPendingBytes) body += event;
  const Read read = read_pieces({body});
  EXPECT_FALSE(read.failure);
  // The body is made of whole copies of one event, so the division is exact; the extra one is
  // Done.
  EXPECT_EQ(read.events.size(), body.size() / event.size() + 1);
}

// The sink asks for the stop while feed() is still working through a piece that also holds "b".
// feed() must notice this between the two events, and a later finish() must not add a Done.
TEST(SseReader, NothingReachesTheSinkOnceStopped) {
  std::stop_source stop;
  fake::FakeClock clock;
  std::vector<StreamEvent> events;
  SseReader reader(
      [&](const StreamEvent& e) {
        events.push_back(e);
        stop.request_stop();
      },
      clock, stop.get_token());
  EXPECT_FALSE(
      reader.feed("data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"a\"}]}}]}\n\n"
                  "data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"b\"}]}}]}\n\n"));
  reader.finish();
  EXPECT_EQ(events, (std::vector<StreamEvent>{text("a")}));
}

// Covers one parsed value at a time, without framing. An error comes first, then a text block
// reason, then the first candidate, whose text, sources and finish reason follow in that order.
TEST(StreamEvents, FromJson) {
  struct Row {
    const char* json;
    std::vector<StreamEvent> events;
  };
  // 65965 is 65536 + 429, so its low 16 bits give 429; a negative or fractional code gives 0
  // instead. Parts of one candidate join into one text, "a" and "b" becoming "ab", while a second
  // candidate is ignored. A thought is skipped only when its flag is a real boolean. Finish
  // reasons must match in case, and an empty text or an empty source list gives no event.
  const Row rows[] = {
      // An error object wins over everything else in the value.
      {R"({"error":{"code":503,"message":"busy"},"candidates":[{"content":{"parts":[{"text":"x"}]}}]})",
       {error(503, "busy")}},
      {R"({"error":{"code":65965,"message":"m"}})", {error(429, "m")}},  // low 16 bits
      {R"({"error":{"code":-1,"message":"m"}})", {error(0, "m")}},
      {R"({"error":{"code":429.0,"message":7}})", {error(0, "")}},
      {R"({"error":null})", {error(0, "")}},
      {R"({"promptFeedback":{"blockReason":"SAFETY"},"candidates":[{"content":{"parts":[{"text":"x"}]}}]})",
       {blocked("SAFETY")}},
      // A block reason that is not a text lets the candidates count.
      {R"({"promptFeedback":{"blockReason":1},"candidates":[{"content":{"parts":[{"text":"x"}]}}]})",
       {text("x")}},
      {R"({"candidates":[{"content":{"parts":[{"text":"a"},{"text":"b"},{"text":1},{"inline_data":{}}]}}]})",
       {text("ab")}},
      {R"({"candidates":[{"content":{"parts":[{"text":"a"}]}},{"content":{"parts":[{"text":"b"}]}}]})",
       {text("a")}},
      // Only thoughts: no text, but the sources and finish reason still count.
      {R"({"candidates":[{"content":{"parts":[{"text":"t","thought":true}]},"groundingMetadata":{"groundingChunks":[{"web":{"title":"T","uri":"u"}}]},"finishReason":"MAX_TOKENS"}]})",
       {sources({{"T", "u"}}), truncated()}},
      {R"({"candidates":[{"content":{"parts":[{"text":"t","thought":"true"}]}}]})", {text("t")}},
      {R"({"candidates":[{"content":{"parts":[{"text":""}]},"finishReason":"STOP"}]})", {}},
      {R"({"candidates":[{"finishReason":"SPII"}]})", {blocked("SPII")}},
      {R"({"candidates":[{"finishReason":"safety"}]})", {}},
      {R"({"candidates":[{"finishReason":"OTHER"}]})", {blocked("OTHER")}},
      {R"({"candidates":[{"finishReason":"LANGUAGE"}]})", {blocked("LANGUAGE")}},
      {R"({"candidates":[{"finishReason":"BLOCKLIST"}]})", {blocked("BLOCKLIST")}},
      // Chunks without "web" or with a title that is not a text are skipped; repeats stay.
      {R"({"candidates":[{"groundingMetadata":{"groundingChunks":[{"web":{"title":"A","uri":"a"}},{"retrievedContext":{}},{"web":{"title":5,"uri":"b"}},{"web":{"title":"A","uri":"a"}}]}}]})",
       {sources({{"A", "a"}, {"A", "a"}})}},
      {R"({"candidates":[{"groundingMetadata":{"groundingChunks":[{"web":{"uri":"a"}}]}}]})", {}},
      {R"({"candidates":[{"groundingMetadata":{"groundingChunks":{}}}]})", {}},
      {R"({"candidates":[]})", {}},
      {R"({"candidates":{}})", {}},
      {R"([{"candidates":[{"content":{"parts":[{"text":"x"}]}}]}])", {}},
      {R"("text")", {}},
      {R"({"usageMetadata":{"totalTokenCount":3}})", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.json);
    EXPECT_EQ(events_from_json(json::parse(row.json)), row.events);
  }
}

// Refused means that a status other than 200 came back with a body to judge; Failed means that the
// exchange itself broke. Status and body are filled in only for Refused, and the error only for
// Failed.
TEST(ExchangeSse, HowEachExchangeEnds) {
  fake::FakeClock clock;
  testing::ScriptedHttp http;
  // One piece is just over half the cap, so the first fits and the second takes the body past it.
  const std::string big(kMaxErrorBodyBytes / 2 + 1, 'x');
  const std::string event =
      "data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"a\"}]}}]}\n\n";
  // The head arrives and the body breaks off in the middle of its JSON. The status is set
  // afterwards so that the reply counts as a refusal and not as a broken stream.
  auto refused_then_broken =
      testing::ScriptedReply::failure(HttpErrorKind::Timeout, true, {"{\"err"});
  refused_then_broken.status = 503;

  struct Row {
    testing::ScriptedReply response;
    SseExchange::End end;
    uint16_t status;
    std::string body;
    ApiError error;
    std::optional<HttpErrorKind> transport;
    size_t events;
  };
  using End = SseExchange::End;
  // A default error is expected for Done and Refused, where the caller has to look at the other
  // fields.
  const ApiError none{};
  const ApiError network{ApiErrorKind::Network, {}};
  const ApiError timeout{ApiErrorKind::Timeout, {}};
  // Event counts show how a stream ended: 2 is the text plus Done, while 1 is the text of a stream
  // that broke before Done. The byte 0xFF is not valid UTF-8 and is replaced by U+FFFD, written EF
  // BF BD. `transport` stays empty for the oversized body, since the connection did not fail
  // there.
  Row rows[] = {
      {testing::ScriptedReply::ok({event}), End::Done, 0, "", none, {}, 2},
      // An error body past the cap is not read on.
      {testing::ScriptedReply::ok({big, big}, 500), End::Failed, 0, "", network, {}, 0},
      // A refusal whose body breaks off counts as an empty body.
      {refused_then_broken, End::Refused, 503, "", none, {}, 0},
      {testing::ScriptedReply::ok({"bad \xFF"}, 418),
       End::Refused,
       418,
       "bad \xEF\xBF\xBD",
       none,
       {},
       0},
      {testing::ScriptedReply::ok({event}, 204), End::Refused, 204, event, none, {}, 0},
      {testing::ScriptedReply::failure(HttpErrorKind::Connect), End::Failed, 0, "", network,
       HttpErrorKind::Connect, 0},
      {testing::ScriptedReply::failure(HttpErrorKind::Timeout), End::Failed, 0, "", timeout,
       HttpErrorKind::Timeout, 0},
      {testing::ScriptedReply::failure(HttpErrorKind::Timeout, true, {event}), End::Failed, 0,
       "", timeout, HttpErrorKind::Timeout, 1},
      {testing::ScriptedReply::failure(HttpErrorKind::Transport, true, {event}), End::Failed, 0,
       "", network, HttpErrorKind::Transport, 1},
  };
  for (Row& row : rows) {
    // The message is built here, before the reply is moved into the queue on the next line.
    SCOPED_TRACE(::testing::Message() << "scripted status " << row.response.status);
    http.push(std::move(row.response));
    std::vector<StreamEvent> events;
    // Clock and HTTP are shared by all rows. That works because each row queues one reply and its
    // exchange takes that one.
    const SseExchange got = exchange_sse(
        http, {}, {}, [&](const StreamEvent& e) { events.push_back(e); }, clock);
    EXPECT_EQ(got.end, row.end);
    EXPECT_EQ(got.status, row.status);
    EXPECT_EQ(got.body, row.body);
    EXPECT_EQ(got.error, row.error);
    EXPECT_EQ(got.transport, row.transport);
    EXPECT_EQ(events.size(), row.events);
  }
}

}  // namespace
}  // namespace velorin
