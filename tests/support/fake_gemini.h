#pragma once
// A fake Gemini API on loopback. The streaming route answers each attempt from its script; the
// model list and the API's root (the warm-up target) have scripts of their own. Every request is
// recorded, on any path.
#include <chrono>
#include <string>
#include <vector>

#include "support/loopback.h"

namespace velorin::testing {

class FakeGemini {
 public:
  FakeGemini();

  // "http://127.0.0.1:PORT/v1beta", the form of the API's base address.
  std::string base() const;
  // "http://127.0.0.1:PORT/", the API's root.
  std::string root() const;

  // POST "/v1beta/models/{model}:streamGenerateContent" (the client adds "?alt=sse"). Unscripted
  // attempts get a 500 error object.
  Script& stream() { return stream_; }
  // GET "/v1beta/models" (the client adds "?pageSize=1000"); an empty list unless scripted.
  Script& models() { return models_; }
  // GET or HEAD "/": 200 with an empty body unless scripted.
  Script& root_route() { return root_; }

  std::vector<RecordedRequest> requests() const { return server_.requests(); }
  // The model named in a recorded streaming request's path; empty for other paths.
  static std::string model_of(const RecordedRequest& request);

  LoopbackServer& server() { return server_; }

 private:
  Script stream_;
  Script models_;
  Script root_;
  LoopbackServer server_;  // last: it stops before the scripts go
};

// One event of the API's answer stream carrying `text`; `last` adds the finish reason.
std::string gemini_answer_event(const std::string& text, bool last = false);
// The API's answer stream: one event per piece, `gap` before each.
ScriptedResponse gemini_answer_stream(const std::vector<std::string>& pieces,
                                      std::chrono::milliseconds gap = std::chrono::milliseconds(0));

}  // namespace velorin::testing
