#pragma once
// An HttpClient that answers from a script, one entry per request, and records every request.
// Each entry is a head and body pieces, a failure before or after the head, or a head held back
// until the caller's stop token fires (as a server that accepts and never answers).
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "net/http.h"

namespace velorin::testing {

struct ScriptedReply {
  int status = 200;
  Headers headers;
  std::vector<std::string> pieces;
  // Fails the exchange: before the head, or after the pieces when `fail_after_head`.
  std::optional<HttpError> error;
  bool fail_after_head = false;
  // Never sends the head; ends with Cancelled once the stop token fires.
  bool hold_head = false;

  static ScriptedReply ok(std::vector<std::string> pieces, int status = 200);
  static ScriptedReply failure(HttpErrorKind kind, bool after_head = false,
                               std::vector<std::string> pieces = {});
  static ScriptedReply held();
};

class ScriptedHttp final : public HttpClient {
 public:
  void push(ScriptedReply response);
  // Every request received so far, in order.
  std::vector<HttpRequest> requests() const;
  // Blocks (in real time, up to kWaitLimit) until a request is held back; false when none came.
  bool wait_until_holding();

  Result<HttpHead, HttpError> stream(const HttpRequest& request, const HttpSink& sink,
                                     std::stop_token stop) override;

 private:
  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  std::deque<ScriptedReply> script_;
  std::vector<HttpRequest> requests_;
  size_t holding_ = 0;
};

}  // namespace velorin::testing
