/*
 * Plays back queued replies in place of a network exchange. Each stream call records its request,
 * takes the front reply and passes its head and pieces to the sink on the caller's own thread. The
 * mutex guards the queue, the recorded requests and the count of held calls; it is released before
 * the sink runs, so callbacks may push further replies.
 */
#include "support/scripted_http.h"

#include "base/text.h"
#include "support/wait.h"

namespace velorin::testing {

ScriptedReply ScriptedReply::ok(std::vector<std::string> pieces, int status) {
  ScriptedReply response;
  response.status = status;
  response.pieces = std::move(pieces);
  return response;
}

ScriptedReply ScriptedReply::failure(HttpErrorKind kind, bool after_head,
                                     std::vector<std::string> pieces) {
  ScriptedReply response;
  response.error = HttpError{kind, "scripted failure"};
  response.fail_after_head = after_head;
  response.pieces = std::move(pieces);
  return response;
}

ScriptedReply ScriptedReply::held() {
  ScriptedReply response;
  response.hold_head = true;
  return response;
}

void ScriptedHttp::push(ScriptedReply response) {
  std::lock_guard lock(mutex_);
  script_.push_back(std::move(response));
}

std::vector<HttpRequest> ScriptedHttp::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool ScriptedHttp::wait_until_holding() {
  std::unique_lock lock(mutex_);
  return wait_until(changed_, lock, [&] { return holding_ > 0; });
}

Result<HttpHead, HttpError> ScriptedHttp::stream(const HttpRequest& request, const HttpSink& sink,
                                                 std::stop_token stop) {
  ScriptedReply response;
  {
    std::unique_lock lock(mutex_);
    // Recorded before the script is checked, so a request that finds no reply left is still
    // listed.
    requests_.push_back(request);
    if (script_.empty())
      return fail(HttpError{HttpErrorKind::Transport, "no scripted response left"});
    response = std::move(script_.front());
    script_.pop_front();
    if (response.hold_head) {
      ++holding_;
      changed_.notify_all();
      // The predicate stays false, so a notification from another held call cannot end this wait;
      // only the stop token does. The mutex is released while waiting, which lets push and
      // wait_until_holding proceed.
      changed_.wait(lock, stop, [] { return false; });
      --holding_;
      return fail(HttpError{HttpErrorKind::Cancelled, "cancelled"});
    }
  }
  if (stop.stop_requested()) return fail(HttpError{HttpErrorKind::Cancelled, "cancelled"});
  if (response.error && !response.fail_after_head) return fail(*response.error);

  HttpHead head;
  head.status = response.status;
  for (auto& [name, value] : response.headers) head.headers.emplace_back(ascii_lower(name), value);
  // A sink that returns false ends the exchange early with the head as a success, so a failure
  // scripted for after the head is then not reported.
  if (sink.on_head && !sink.on_head(head)) return head;
  for (const std::string& piece : response.pieces) {
    // As the engine does, the token is looked at before every piece.
    if (stop.stop_requested()) return fail(HttpError{HttpErrorKind::Cancelled, "cancelled"});
    if (sink.on_data && !sink.on_data(piece)) return head;
  }
  // Only failures marked fail_after_head get this far, once the sink has accepted every piece.
  if (response.error) return fail(*response.error);
  return head;
}

}  // namespace velorin::testing
