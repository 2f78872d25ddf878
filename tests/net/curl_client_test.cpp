/*
 * Runs the client that make_curl_client returns against real sockets on loopback and checks what
 * its callers rely on, from the order of streamed pieces to limits, cancelling and connection
 * reuse. Most tests script the server's answer first, then call stream() with a sink or fetch()
 * for the whole body, and compare the result with what the server recorded. Where a test needs
 * events in a set order, it uses gates, request counts or a manual clock instead of sleeps. Where
 * the test must act while an exchange is under way, the call runs in std::async and its future is
 * waited for with a limit.
 */
#include "net/curl_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <future>
#include <optional>
#include <set>
#include <thread>

#include "base/text.h"
#include "platform/fake/clock.h"
#include "support/dead_ports.h"
#include "support/loopback.h"

namespace velorin {
namespace {

using namespace std::chrono_literals;
using testing::Gate;
using testing::kForever;
using testing::LoopbackServer;
using testing::Script;
using testing::ScriptedChunk;
using testing::ScriptedResponse;

// A hang guard for calls that must come back by themselves: never a measurement.
constexpr auto kHangGuard = 60s;  // a limit for a hang, never a measure of speed

// A server with one scripted route, "/r".
struct CurlFixture {
  // Answers what a test did not script, so a stray or repeated request shows up as a 500 and does
  // not pass for the expected answer. Declared before the server, so the server is destroyed
  // first.
  Script script{ScriptedResponse::text(500, "unscripted")};
  LoopbackServer server;
  CurlFixture() { server.route("GET", "/r", script); }
  std::string url() const { return server.origin() + "/r"; }
};

HttpRequest get_request(std::string url) {
  HttpRequest request;
  request.url = std::move(url);
  return request;
}

// Streams one exchange and writes down what the sink saw: "head:<status>", then each piece.
struct RecordedTransfer {
  // The head is logged among the pieces, so its place before them can be checked; an empty log
  // means the sink was not called at all.
  std::vector<std::string> log;
  std::string body;
};

// Uses stream() and not fetch(), so a failed call still shows what was delivered before it failed.
// Both callbacks return true, which asks for more, and write through a reference to `seen`, which
// has to stay alive until stream() returns.
Result<HttpHead, HttpError> run(HttpClient& client, const HttpRequest& request,
                                RecordedTransfer& seen, std::stop_token stop = {}) {
  HttpSink sink{[&](const HttpHead& head) {
                  seen.log.push_back("head:" + std::to_string(head.status));
                  return true;
                },
                [&](std::string_view piece) {
                  seen.log.emplace_back(piece);
                  seen.body.append(piece);
                  return true;
                }};
  return client.stream(request, sink, stop);
}

// Each piece waits behind a gate that only the delivery of the step before opens: the head opens
// the first, "one" opens the second. A client that held the head back until some body came would
// leave both sides waiting.
TEST(CurlClient, HeadAndEachPieceArriveBeforeTheServerSendsTheNext) {
  CurlFixture f;
  auto first = std::make_shared<Gate>();
  auto second = std::make_shared<Gate>();
  ScriptedResponse r = ScriptedResponse::event_stream({});
  r.chunks = {{0ms, "one", first}, {0ms, "two", second}};
  f.script.push(r);

  auto client = make_curl_client();
  HttpRequest request = get_request(f.url());
  request.chunk_timeout = kHangGuard;  // a client that buffers would stall here, not hang
  std::vector<std::string> log;
  HttpSink sink{[&](const HttpHead& head) {
                  log.push_back("head:" + std::to_string(head.status));
                  first->open();
                  return true;
                },
                [&](std::string_view piece) {
                  log.emplace_back(piece);
                  second->open();
                  return true;
                }};
  auto result = client->stream(request, sink, {});
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(log, (std::vector<std::string>{"head:200", "one", "two"}));
  // The two lookups differ in case on purpose: find() has to ignore it.
  ASSERT_NE(result->find("content-type"), nullptr);
  EXPECT_EQ(*result->find("Content-Type"), "text/event-stream");
}

// Checks both directions of one exchange. The colon in the path and the two query parameters must
// reach the server unchanged, and the answer's header names come back in lower case while their
// values keep theirs.
TEST(CurlClient, SendsTheRequestAsGivenAndLowerCasesResponseHeaderNames) {
  LoopbackServer server;
  Script script{ScriptedResponse::text(500, "")};
  server.route("POST", "/api/x:go", script);
  ScriptedResponse answer = ScriptedResponse::json(201, R"({"ok":true})");
  answer.headers = {{"X-Mixed-Case", "Some Value"}};
  script.push(answer);

  auto client = make_curl_client();
  HttpRequest request;
  request.method = "POST";
  request.url = server.origin() + "/api/x:go?alt=sse&n=1";
  request.headers = {{"Content-Type", "application/json"}, {"x-goog-api-key", "k-1"}};
  request.body = R"({"contents":[]})";
  RecordedTransfer seen;
  auto result = run(*client, request, seen);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->status, 201);
  EXPECT_EQ(seen.body, R"({"ok":true})");
  ASSERT_NE(result->find("x-mixed-case"), nullptr);
  EXPECT_EQ(*result->find("x-mixed-case"), "Some Value");
  for (const auto& [name, value] : result->headers)
    EXPECT_TRUE(std::none_of(name.begin(), name.end(), [](char c) { return c >= 'A' && c <= 'Z'; }))
        << name;

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/api/x:go");
  EXPECT_EQ(requests[0].query, "alt=sse&n=1");
  EXPECT_EQ(requests[0].body, R"({"contents":[]})");
  ASSERT_NE(requests[0].header("content-type"), nullptr);
  EXPECT_EQ(*requests[0].header("content-type"), "application/json");
  ASSERT_NE(requests[0].header("x-goog-api-key"), nullptr);
  EXPECT_EQ(*requests[0].header("x-goog-api-key"), "k-1");
}

// Accepts one connection and keeps the request's head byte for byte, which the library server
// does not (it drops empty header values).
class RawCapture {
 public:
  // The port is left at zero, so the kernel picks a free one, which getsockname reads back for
  // url(). Listening starts before the constructor returns, so a client can connect even if the
  // thread has not reached accept yet; the kernel queues the connection.
  RawCapture() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    bind(fd_, reinterpret_cast<sockaddr*>(&address), size);
    listen(fd_, 4);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] {
      const int connection = accept(fd_, nullptr, nullptr);
      if (connection < 0) return;
      char buffer[4096];
      // One read may bring part of the head, or the head with some of the body behind it, so
      // reading goes on until the blank line is in.
      while (head_.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = read(connection, buffer, sizeof buffer);
        if (n <= 0) break;
        head_.append(buffer, static_cast<size_t>(n));
      }
      // Cuts off body bytes that came in the same read. The 4 keeps the blank line, so the last
      // header still ends in a line break and a search that includes one can match it.
      head_.resize(std::min(head_.size(), head_.find("\r\n\r\n") + 4));
      // A 204 carries no body, so the client has its whole answer with these bytes.
      const std::string_view answer = "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n";
      [[maybe_unused]] auto written = write(connection, answer.data(), answer.size());
      close(connection);
    });
  }
  ~RawCapture() {
    // Wakes a thread still blocked in accept when no client came; otherwise the join would wait
    // for good. The listening socket is closed after the join, so the thread cannot use a
    // descriptor that is already closed.
    shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/raw"; }
  // Joining first means the head is complete and can be read without a lock. It works once per
  // object, since a thread cannot be joined twice, and the destructor asks joinable() for the same
  // reason. Lower case lets a test search for a header however the client spelled it.
  std::string head() {
    thread_.join();
    return ascii_lower(head_);
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::string head_;
  std::thread thread_;
};

// Two habits of libcurl have to be overridden here: it leaves out a header given with nothing
// after its colon, and it adds an "Expect: 100-continue" header to large uploads.
TEST(CurlClient, EmptyHeaderIsSentEmptyAndALargeBodyGoesWithoutWaitingToContinue) {
  RawCapture capture;
  auto client = make_curl_client();
  HttpRequest request;
  request.method = "POST";
  request.url = capture.url();
  request.headers = {{"x-goog-api-key", ""}, {"Content-Type", "application/json"}};
  request.body = std::string(2 << 20, 'b');  // past the size at which libcurl asks to continue
  request.total_timeout = kHangGuard;
  auto result = client->fetch(request, {});
  // Only the request head is checked. The server answers and closes once it has the head, with
  // most of the body unread, so how the upload itself ends is left open.
  const std::string head = capture.head();
  EXPECT_NE(head.find("\r\nx-goog-api-key:\r\n"), std::string::npos) << head;
  EXPECT_EQ(head.find("expect:"), std::string::npos) << head;
  // 2 << 20 is 2 * 1,048,576 = 2,097,152, the full body size, announced although the server does
  // not read that far.
  EXPECT_NE(head.find("\r\ncontent-length: 2097152\r\n"), std::string::npos) << head;
}

TEST(CurlClient, HeadRequestEndsWithTheHeadAlone) {
  CurlFixture f;
  f.script.push(ScriptedResponse::text(200, "body that a HEAD never gets"));
  auto client = make_curl_client();
  HttpRequest request = get_request(f.url());
  request.method = "HEAD";
  // A client that went on waiting for the body after a HEAD would run into this limit and fail the
  // test.
  request.total_timeout = kHangGuard;
  RecordedTransfer seen;
  auto result = run(*client, request, seen);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->status, 200);
  EXPECT_EQ(seen.body, "");
  EXPECT_EQ(f.server.requests().at(0).method, "HEAD");
}

// An error result is for exchanges that failed, not for statuses. A 503 comes back as a success
// with its body kept, so callers must look at the status themselves.
TEST(CurlClient, ErrorStatusesAreAnswersWithTheirBodies) {
  CurlFixture f;
  f.script.push(ScriptedResponse::json(503, R"({"error":{"code":503}})"));
  auto client = make_curl_client();
  auto result = client->fetch(get_request(f.url()), {});
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->head.status, 503);
  EXPECT_EQ(result->body, R"({"error":{"code":503}})");
}

// The limits are kept on the client's clock: a fake one here, moved on by the test once the
// exchange is where the case wants it, so no limit is waited for in real time (and one that
// the engine kept in real time would never end these exchanges).
struct LimitCase {
  const char* name;
  ScriptedResponse response;
  // Zero means no limit: "BodyStalls" has a head limit of zero and still expects the head to
  // arrive.
  std::chrono::milliseconds head, chunk, total;
  std::optional<bool> head_delivered;  // unset: either way
  Duration at_request;                 // the clock moves on by this once the server has it
  Duration per_piece;                  // ... and by this with every piece the caller gets
};

class CurlClientLimits : public ::testing::TestWithParam<LimitCase> {};

// The exchange runs on a thread of its own, because this one may have to move the clock while the
// client waits. Either way the clock moves only after the exchange has reached the state under
// test: when the server has the request, or when the sink has a piece.
TEST_P(CurlClientLimits, EndWithTimeout) {
  const LimitCase& c = GetParam();
  CurlFixture f;
  f.script.push(c.response);
  fake::FakeClock clock(fake::FakeClock::Mode::Manual);
  auto client = make_curl_client({}, clock);
  HttpRequest request = get_request(f.url());
  request.head_timeout = c.head;
  request.chunk_timeout = c.chunk;
  request.total_timeout = c.total;
  std::vector<std::string> log;  // written on the streaming thread, read after it ended
  HttpSink sink{[&](const HttpHead& head) {
                  log.push_back("head:" + std::to_string(head.status));
                  return true;
                },
                [&](std::string_view piece) {
                  log.emplace_back(piece);
                  // In the stalling cases the first piece adds the whole 10 minutes, so the chunk
                  // limit passes while the second is awaited. In "TotalRunsOut" each piece adds 2
                  // minutes, and the fifth reaches the total of 10.
                  if (c.per_piece > Duration::zero()) clock.advance(c.per_piece);
                  return true;
                }};
  auto pending = std::async(std::launch::async, [&] { return client->stream(request, sink, {}); });
  if (c.at_request > Duration::zero()) {
    ASSERT_TRUE(f.server.wait_for_requests(1));
    clock.advance(c.at_request);
  }
  ASSERT_EQ(pending.wait_for(kHangGuard), std::future_status::ready);
  auto result = pending.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, HttpErrorKind::Timeout) << result.error().message;
  // The server had been reached in each case, so the timeout must not be reported as one of
  // connecting.
  EXPECT_FALSE(result.error().connecting);
  if (c.head_delivered) {
    // An equality, so an expected false also demands that no head was delivered.
    EXPECT_EQ(!log.empty() && log.front() == "head:200", *c.head_delivered);
  }
}

// Called with 1000 pieces 20 ms apart, this has about 20 seconds of body to send, far more than
// the five pieces the total limit needs.
ScriptedResponse trickle(int pieces, std::chrono::milliseconds gap) {
  std::vector<std::string> chunks(pieces, "x");
  return ScriptedResponse::event_stream(chunks, gap);
}

// Leaves the client in the middle of a body: the head and one piece arrive, then the response
// stays open without ending.
ScriptedResponse stall_after_first() {
  ScriptedResponse r = ScriptedResponse::event_stream({"first"});
  r.chunks.push_back({kForever, "never", nullptr});
  return r;
}

// Longer than kHangGuard on purpose: a client that kept its limits in real time would fail the
// test and not merely pass it slowly.
constexpr std::chrono::milliseconds kLimit = 10min;

// "BodyStallsWithAHeadLimitMet" moves the clock 10 minutes under a head limit of 20 and no total,
// which leaves the chunk limit as the one that can end it. A head limit that is met must not
// switch the chunk limit off.
INSTANTIATE_TEST_SUITE_P(
    Cases, CurlClientLimits,
    ::testing::Values(
        LimitCase{"HeadHeldBack", ScriptedResponse::held(), kLimit, 0ms, 0ms, false, kLimit, {}},
        LimitCase{"BodyStalls", stall_after_first(), 0ms, kLimit, 0ms, true, {}, kLimit},
        LimitCase{"BodyStallsWithAHeadLimitMet",
                  stall_after_first(),
                  2 * kLimit,
                  kLimit,
                  0ms,
                  true,
                  {},
                  kLimit},
        // Pieces keep coming, each in time, until the whole exchange runs out.
        LimitCase{
            "TotalRunsOut", trickle(1000, 20ms), 0ms, 0ms, kLimit, std::nullopt, {}, kLimit / 5}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CurlClient, ChunkLimitStartsAfreshWithEveryPiece) {
  CurlFixture f;
  // Each piece waits for the caller to have the one before, which moves the clock on by most of
  // the limit: longer than the limit in all, each gap inside it.
  constexpr int kPieces = 12;
  std::vector<std::shared_ptr<Gate>> gates;
  ScriptedResponse r = ScriptedResponse::event_stream({});
  for (int i = 0; i < kPieces; ++i) {
    // The first piece has no gate, because only a received piece opens one and nothing comes
    // before it.
    gates.push_back(i == 0 ? nullptr : std::make_shared<Gate>());
    r.chunks.push_back({0ms, "x", gates.back()});
  }
  f.script.push(r);
  fake::FakeClock clock(fake::FakeClock::Mode::Manual);
  auto client = make_curl_client({}, clock);
  HttpRequest request = get_request(f.url());
  request.chunk_timeout = kLimit;
  std::string body;
  size_t next_gate = 1;
  // The head callback may be left empty; the pieces are delivered all the same.
  HttpSink sink{nullptr, [&](std::string_view piece) {
                  body.append(piece);
                  // Moved before the gate opens, so these 9 minutes fall into the wait for the
                  // next piece. Twelve pieces make 108 minutes against a limit of 10; a limit that
                  // did not start afresh would be passed at the second piece, at 18.
                  clock.advance(kLimit * 9 / 10);
                  if (next_gate < gates.size()) gates[next_gate++]->open();
                  return true;
                }};
  auto result = client->stream(request, sink, {});
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(body, std::string(kPieces, 'x'));
  EXPECT_GT(clock.elapsed(), kLimit);
}

// A refusal by the network has address_refused false. One by the request's own allow_address is a
// Connect error too, but with that flag set, so a caller can tell them apart.
TEST(CurlClient, RefusedConnectionIsConnect) {
  testing::RefusingPort port;
  auto client = make_curl_client();
  RecordedTransfer seen;
  auto result = run(*client, get_request(port.origin() + "/"), seen);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, HttpErrorKind::Connect) << result.error().message;
  EXPECT_TRUE(result.error().connecting);
  EXPECT_FALSE(result.error().address_refused);
  EXPECT_TRUE(seen.log.empty());
}

TEST(CurlClient, ServerThatNeverAnswersRunsIntoTheHeadLimit) {
  testing::SilentPort port;
  auto client = make_curl_client();
  HttpRequest request = get_request(port.origin() + "/");
  // No clock is passed to this client, so these 200 ms are real time.
  request.head_timeout = 200ms;
  RecordedTransfer seen;
  auto result = run(*client, request, seen);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, HttpErrorKind::Timeout) << result.error().message;
  EXPECT_FALSE(result.error().connecting);  // the connection stood: no other server to try
}

// The limits lie far apart, 200 ms for connecting and 60 s for the head, so a quick Timeout comes
// from the first. Unlike with the silent server above, `connecting` is true here: no connection
// stood yet.
TEST(CurlClient, ConnectionThatNeverStandsRunsIntoTheConnectionLimit) {
  testing::UnansweredPort port;
  auto client = make_curl_client({.connect_timeout = 200ms});
  HttpRequest request = get_request(port.origin() + "/");
  request.head_timeout = kHangGuard;
  RecordedTransfer seen;
  auto result = run(*client, request, seen);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, HttpErrorKind::Timeout) << result.error().message;
  EXPECT_TRUE(result.error().connecting);
}

// The kind is Transport and not Connect, as the address itself is turned down. The empty log
// matters most for the file address, since libcurl can read local files and would hand their
// content to the sink.
TEST(CurlClient, AddressesThatAreNoHttpAreRefusedWithoutAConnection) {
  auto client = make_curl_client();
  for (const char* url : {"file:///etc/passwd", "ftp://127.0.0.1/", "not a url at all"}) {
    RecordedTransfer seen;
    auto result = run(*client, get_request(url), seen);
    ASSERT_FALSE(result) << url;
    EXPECT_EQ(result.error().kind, HttpErrorKind::Transport) << url;
    EXPECT_FALSE(result.error().connecting) << url;
    EXPECT_TRUE(seen.log.empty()) << url;
  }
}

// A line break inside a name or value would end the header early and send the rest as a header of
// its own, and a colon in a name would shift where the value starts. The server's empty list shows
// that each is turned down before anything goes out.
TEST(CurlClient, HeaderTextWithALineBreakIsRefusedBeforeSending) {
  CurlFixture f;
  auto client = make_curl_client();
  for (Headers headers : {Headers{{"x-goog-api-key", "key\r\nx-injected: 1"}},
                          Headers{{"bad\nname", "v"}}, Headers{{"na:me", "v"}}}) {
    HttpRequest request = get_request(f.url());
    request.headers = headers;
    RecordedTransfer seen;
    auto result = run(*client, request, seen);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, HttpErrorKind::Transport);
  }
  EXPECT_TRUE(f.server.requests().empty());
}

struct CancelCase {
  const char* name;
  ScriptedResponse response;
  bool body_started;  // cancel once the first piece is in, not while the head is awaited
};

class CurlClientCancel : public ::testing::TestWithParam<CancelCase> {};

TEST_P(CurlClientCancel, EndsAtOnceWithCancelledAndDropsTheConnection) {
  CurlFixture f;
  f.script.push(GetParam().response);
  auto client = make_curl_client();
  std::stop_source stop;
  std::promise<void> first_piece;
  // Counts head and pieces together, so 1 is the head and 2 the first piece. It is raised on the
  // streaming thread.
  std::atomic<int> calls = 0;
  HttpSink sink{[&](const HttpHead&) {
                  ++calls;
                  return true;
                },
                [&](std::string_view) {
                  // The exact comparison also keeps a later piece from setting the promise a
                  // second time, which would throw.
                  if (++calls == 2) first_piece.set_value();
                  return true;
                }};
  auto pending = std::async(std::launch::async, [&] {
    return client->stream(get_request(f.url()), sink, stop.get_token());
  });
  if (GetParam().body_started) {
    ASSERT_EQ(first_piece.get_future().wait_for(kHangGuard), std::future_status::ready);
  } else {
    ASSERT_TRUE(f.server.wait_for_requests(1));
  }
  // Comes only after the wait above, so the cancel meets an exchange under way and not one that
  // has yet to start.
  stop.request_stop();
  ASSERT_EQ(pending.wait_for(kHangGuard), std::future_status::ready);
  auto result = pending.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, HttpErrorKind::Cancelled);
  // Nothing may be delivered beyond the point of the cancel: the head and one piece when the body
  // had started, nothing at all while the head was held.
  EXPECT_EQ(calls, GetParam().body_started ? 2 : 0);
  // The request in flight was really dropped, not left to run.
  EXPECT_TRUE(f.server.wait_for_disconnects(1));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CurlClientCancel,
    ::testing::Values(CancelCase{"WhileTheHeadIsHeld", ScriptedResponse::held(), false},
                      CancelCase{"WhileTheBodyStalls", stall_after_first(), true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CurlClient, CancelledBeforeTheCallSendsNothing) {
  CurlFixture f;
  auto client = make_curl_client();
  std::stop_source stop;
  stop.request_stop();
  RecordedTransfer seen;
  auto result = run(*client, get_request(f.url()), seen, stop.get_token());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, HttpErrorKind::Cancelled);
  // The result alone would not show this: a client that looked at the token only after sending
  // would also return Cancelled, but leave a request here.
  EXPECT_TRUE(f.server.requests().empty());
}

TEST(CurlClient, CancelFromTheSinkStopsTheDeliveryAtOnce) {
  CurlFixture f;
  f.script.push(ScriptedResponse::event_stream({"one", "two", "three"}));
  auto client = make_curl_client();
  std::stop_source stop;
  std::vector<std::string> pieces;
  HttpSink sink{nullptr, [&](std::string_view piece) {
                  pieces.emplace_back(piece);
                  // The callback still returns true, so it is the stop token that ends the
                  // exchange. Pieces the client may already have received by then must be held
                  // back too.
                  stop.request_stop();
                  return true;
                }};
  auto result = client->stream(get_request(f.url()), sink, stop.get_token());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, HttpErrorKind::Cancelled);
  EXPECT_EQ(pieces.size(), 1u);
}

// A callback that returns false has had enough. Unlike a cancel this gives a success with the
// head, and the client must not wait for the rest of a response that here never finishes.
TEST(CurlClient, SinkThatSaysStopEndsTheExchangeAsASuccess) {
  struct Stop {
    const char* name;
    bool at_head;
  };
  for (Stop stop : {Stop{"at the head", true}, Stop{"at the first piece", false}}) {
    CurlFixture f;
    f.script.push(stall_after_first());
    auto client = make_curl_client();
    int pieces = 0;
    HttpSink sink{[&](const HttpHead&) { return !stop.at_head; },
                  [&](std::string_view) {
                    ++pieces;
                    return false;
                  }};
    HttpRequest request = get_request(f.url());
    request.chunk_timeout = kHangGuard;  // had it waited for the stalled piece, it would fail
    auto result = client->stream(request, sink, {});
    ASSERT_TRUE(result) << stop.name << ": " << result.error().message;
    EXPECT_EQ(result->status, 200) << stop.name;
    EXPECT_EQ(pieces, stop.at_head ? 0 : 1) << stop.name;
    // The stalled exchange is not kept: with the engine gone, the server sees the client leave.
    // (Without the reset the server notices only when its stalled writer wakes, which under
    // load can take longer than the guard.)
    client.reset();
    EXPECT_TRUE(f.server.wait_for_disconnects(1)) << stop.name;
  }
}

// Without follow_redirects the 302 itself is the answer, so a header such as an API key goes only
// to the server the caller named.
TEST(CurlClient, RedirectsAreFollowedOnlyWhenAsked) {
  LoopbackServer server;
  Script moved{ScriptedResponse::redirect(302, "/target")};
  Script target{ScriptedResponse::text(200, "target")};
  server.route("GET", "/moved", moved);
  server.route("GET", "/target", target);
  auto client = make_curl_client();

  HttpRequest request = get_request(server.origin() + "/moved");
  request.headers = {{"x-goog-api-key", "secret"}};
  auto kept = client->fetch(request, {});
  ASSERT_TRUE(kept) << kept.error().message;
  EXPECT_EQ(kept->head.status, 302);
  ASSERT_NE(kept->head.find("location"), nullptr);
  EXPECT_EQ(*kept->head.find("location"), "/target");
  ASSERT_EQ(server.requests().size(), 1u);  // the key went nowhere else

  HttpRequest follow = get_request(server.origin() + "/moved");
  follow.follow_redirects = true;
  auto followed = client->fetch(follow, {});
  ASSERT_TRUE(followed) << followed.error().message;
  EXPECT_EQ(followed->head.status, 200);
  EXPECT_EQ(followed->body, "target");
  // One request from the first fetch and two from the second, which asks for /moved again and then
  // for /target, at index 2.
  ASSERT_EQ(server.requests().size(), 3u);
  EXPECT_EQ(server.requests()[2].path, "/target");
}

struct CapCase {
  size_t body_size;
  size_t cap;
  bool fits;
};

class CurlClientFetchCap : public ::testing::TestWithParam<CapCase> {};

// The cap itself is still allowed: 1000 bytes pass a cap of 1000 and 1001 do not. A body of 300000
// goes far beyond it, and an empty one fits even a cap of zero.
TEST_P(CurlClientFetchCap, EndsWithTooLargePastTheCap) {
  CurlFixture f;
  f.script.push(ScriptedResponse::text(200, std::string(GetParam().body_size, 'b')));
  auto client = make_curl_client();
  auto result = client->fetch(get_request(f.url()), {}, GetParam().cap);
  if (GetParam().fits) {
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->body.size(), GetParam().body_size);
  } else {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, HttpErrorKind::TooLarge);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, CurlClientFetchCap,
                         ::testing::Values(CapCase{1000, 1000, true}, CapCase{1001, 1000, false},
                                           CapCase{300000, 1000, false}, CapCase{0, 0, true}));

// Which thread gets which answer depends on the order the requests arrive in, so each answer
// carries its own number and the test reads it back from the body.
TEST(CurlClient, ManyConcurrentStreamsShareTheOneEngine) {
  constexpr int kStreams = 24;
  CurlFixture f;
  for (int i = 0; i < kStreams; ++i) {
    const std::string id = std::to_string(i);
    f.script.push(ScriptedResponse::event_stream({id + "a;", id + "b;", id + "c;"},
                                                 std::chrono::milliseconds(5)));
  }
  auto client = make_curl_client();
  std::vector<std::future<std::string>> bodies;
  for (int i = 0; i < kStreams; ++i)
    bodies.push_back(std::async(std::launch::async, [&] {
      HttpRequest request = get_request(f.url());
      request.total_timeout = 30s;  // a hang guard
      auto result = client->fetch(request, {});
      return result ? result->body : "error: " + result.error().message;
    }));
  std::set<std::string> seen;
  for (auto& body : bodies) {
    const std::string text = body.get();
    // For "7a;7b;7c;" this gives "7", and the text is rebuilt from it, so pieces mixed up between
    // streams would not match. The set reaching 24 shows that no answer came twice.
    const std::string id = text.substr(0, text.find('a'));
    EXPECT_EQ(text, id + "a;" + id + "b;" + id + "c;");
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(kStreams));
}

// The peer port is the client's end as the server sees it, so equal ports mean that one connection
// carried all three requests.
TEST(CurlClient, SequentialRequestsReuseTheConnection) {
  CurlFixture f;
  f.script.set_fallback(ScriptedResponse::text(200, "same"));
  auto client = make_curl_client();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(client->fetch(get_request(f.url()), {}));
  auto requests = f.server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].peer_port, requests[1].peer_port);
  EXPECT_EQ(requests[1].peer_port, requests[2].peer_port);
}

TEST(CurlClient, SlowReaderGetsEveryByteInOrder) {
  CurlFixture f;
  std::string expected;
  ScriptedResponse r = ScriptedResponse::event_stream({});
  r.content_type = "application/octet-stream";
  for (int i = 0; i < 48; ++i) {
    std::string piece(40000, '\0');
    // Each piece starts seven letters after the one before ('a', 'h', 'o'), so swapping two
    // neighbours changes the body and not only its length.
    for (size_t j = 0; j < piece.size(); ++j) piece[j] = static_cast<char>('a' + (i * 7 + j) % 26);
    expected += piece;
    r.chunks.push_back({0ms, std::move(piece), nullptr});
  }
  f.script.push(r);
  // A buffer of one byte pauses the transfer after nearly every piece.
  auto client = make_curl_client({.max_buffered = 1});
  HttpRequest request = get_request(f.url());
  request.chunk_timeout = kHangGuard;
  // 48 pieces of 40,000 bytes make 1,920,000, well under this cap of 8 MiB, so the size limit
  // plays no part.
  auto result = client->fetch(request, {}, 8 << 20);
  ASSERT_TRUE(result) << result.error().message;
  // Compared inside EXPECT_TRUE, so a failure prints the size and not almost two megabytes of
  // letters.
  EXPECT_TRUE(result->body == expected) << result->body.size() << " bytes";
}

TEST(CurlClient, AddressCheckSeesEveryConnectionAndCanRefuseIt) {
  CurlFixture f;
  f.script.set_fallback(ScriptedResponse::text(200, "ok"));
  auto client = make_curl_client();
  ASSERT_TRUE(client->fetch(get_request(f.url()), {}));  // leaves a pooled connection behind

  std::vector<IpAddress> asked;
  HttpRequest allowed = get_request(f.url());
  allowed.allow_address = [&](const IpAddress& ip) {
    asked.push_back(ip);
    return true;
  };
  auto result = client->fetch(allowed, {});
  ASSERT_TRUE(result) << result.error().message;
  ASSERT_EQ(asked.size(), 1u);  // the pooled connection was not taken unchecked
  EXPECT_EQ(asked[0].family, IpAddress::Family::V4);
  EXPECT_EQ((std::array<uint8_t, 4>{asked[0].bytes[0], asked[0].bytes[1], asked[0].bytes[2],
                                    asked[0].bytes[3]}),
            (std::array<uint8_t, 4>{127, 0, 0, 1}));
  EXPECT_EQ(asked[0].port, f.server.port());

  HttpRequest refused = get_request(f.url());
  refused.allow_address = [](const IpAddress&) { return false; };
  auto denied = client->fetch(refused, {});
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().kind, HttpErrorKind::Connect) << denied.error().message;
  EXPECT_TRUE(denied.error().address_refused);
  EXPECT_TRUE(denied.error().connecting);
  // The plain fetch and the allowed one. The refused request ended while connecting, so the server
  // has no trace of it.
  EXPECT_EQ(f.server.requests().size(), 2u);
}

// The proxy's port refuses connections, so a request sent through it would fail instead of
// bringing back "direct".
TEST(CurlClient, LoopbackNeverGoesThroughTheEnvironmentsProxy) {
  testing::RefusingPort proxy;
  CurlFixture f;
  f.script.set_fallback(ScriptedResponse::text(200, "direct"));
  struct RestoreEnvironment {
    // Done in a destructor, so the variable is gone even when an ASSERT leaves the test early;
    // otherwise later tests in this process would see it.
    ~RestoreEnvironment() { unsetenv("http_proxy"); }
  } restore;
  setenv("http_proxy", proxy.origin().c_str(), 1);
  // Created after setenv, so the variable is in place whether it is read when the client is made
  // or with each request.
  auto client = make_curl_client();
  for (std::string host : {"127.0.0.1", "localhost"}) {
    auto result = client->fetch(
        get_request("http://" + host + ":" + std::to_string(f.server.port()) + "/r"), {});
    ASSERT_TRUE(result) << host << ": " << result.error().message;
    EXPECT_EQ(result->body, "direct");
  }
}

}  // namespace
}  // namespace velorin
