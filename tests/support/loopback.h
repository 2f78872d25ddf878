#pragma once
// A scripted HTTP/1.1 server on 127.0.0.1 for tests. Each route answers from its own script, one
// scripted response per request, and every request is recorded. Delays in a script are real
// milliseconds: the only real time a test may use, to shape what the client sees; no test
// asserts a duration.
#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/http.h"

namespace velorin::testing {

// Longer than any test runs: a wait this long ends only when the client goes away or the server
// stops.
inline constexpr std::chrono::milliseconds kForever = std::chrono::hours(1);

struct RecordedRequest {
  std::string method;
  std::string path;   // without the query
  std::string query;  // raw, without the "?"
  // Names in lower case, sorted by name; values as the library parsed them: it drops a header
  // whose value is empty and decodes %-escapes in values.
  Headers headers;
  std::string body;
  int peer_port = 0;  // the client's side of the connection: equal ports, one connection
  const std::string* header(std::string_view name) const;
};

// Holds a scripted piece back until the test opens it: a deterministic "not yet".
class Gate {
 public:
  Gate();
  ~Gate();
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;
  void open();
  int fd() const { return fd_; }  // readable once open

 private:
  int fd_;
};

struct ScriptedChunk {
  std::chrono::milliseconds delay{0};  // before this piece
  std::string data;                    // may be empty: just a wait
  std::shared_ptr<Gate> gate;          // after the delay, wait for it to open
};

struct ScriptedResponse {
  int status = 200;
  Headers headers;
  std::string content_type = "application/json";
  std::string body;                         // sent whole, unless `chunks` is set
  std::vector<ScriptedChunk> chunks;        // sent with chunked encoding, one piece each
  bool announce_length = false;             // chunks under a Content-Length of their sum
  std::chrono::milliseconds head_delay{0};  // before the head
  std::shared_ptr<Gate> head_gate;          // after head_delay, wait for it to open
  bool hold_head = false;                   // no head until the client goes away

  static ScriptedResponse json(int status, std::string body);
  static ScriptedResponse text(int status, std::string body,
                               std::string content_type = "text/plain; charset=utf-8");
  // A "text/event-stream" body, one chunk per entry, `gap` before each.
  static ScriptedResponse event_stream(std::vector<std::string> chunks,
                                       std::chrono::milliseconds gap = {});
  static ScriptedResponse held();
  static ScriptedResponse redirect(int status, std::string location);
};

// "data: <payload>" with the CR LF CR LF separator the Gemini API writes.
std::string sse_event(std::string_view payload);

// One whole exchange through `client`, under a limit that only guards against a hang.
Result<HttpResponse, HttpError> exchange(HttpClient& client, std::string method, std::string url,
                                         std::string body = {});

// The answers of one route: pushed responses in order, then the fallback for ever.
class Script {
 public:
  explicit Script(ScriptedResponse fallback);
  void push(ScriptedResponse response);
  void set_fallback(ScriptedResponse response);
  ScriptedResponse next();
  size_t pending() const;

 private:
  mutable std::mutex mutex_;
  std::deque<ScriptedResponse> queue_;
  ScriptedResponse fallback_;
};

class LoopbackServer {
 public:
  // Listens on a free port of 127.0.0.1 at once.
  LoopbackServer();
  // Lets every held answer go, then stops.
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const;
  std::string origin() const;  // "http://127.0.0.1:PORT"

  // Answers `method` ("GET" also answers HEAD) on every path that `path_pattern` matches whole;
  // a '*' in it stands for any run of characters but '/'. Routes are tried in the order added;
  // other requests get 404.
  // `script` must outlive the server.
  void route(std::string method, std::string path_pattern, Script& script);

  std::vector<RecordedRequest> requests() const;
  // Drops the requests recorded so far (a long benchmark keeps no history of them); what
  // requests() and wait_for_requests() count starts again from none.
  void forget_requests();
  // Answers cut short because the client went away (a held head, a wait between pieces).
  size_t disconnects() const;
  // Real-time guards against a hang, never measurements: true once it happened, within 60 s.
  // A test that shows a request does not come passes a short `limit`: the time it gives
  // anything that slipped through to arrive.
  bool wait_for_requests(size_t count,
                         std::chrono::milliseconds limit = std::chrono::seconds(60)) const;
  bool wait_for_disconnects(size_t count) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace velorin::testing
