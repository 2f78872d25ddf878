#pragma once
// The event-stream reader shared by both back ends (the Gemini API's "alt=sse" responses and
// the service's generation route, which streams the same form): splits the body into
// server-sent events as it arrives, turns each event's JSON into StreamEvents and hands the
// answer's pieces to the caller's sink at once.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "net/http.h"
#include "pipeline/api_error.h"
#include "platform/clock.h"

namespace velorin {

// One web page that the model's search used, as the API gives it.
struct GroundingSource {
  std::string title;
  std::string uri;
  bool operator==(const GroundingSource&) const = default;
};

struct StreamEvent {
  enum class Kind : uint8_t {
    Text,       // `text`: answer text of one stream event
    Sources,    // `sources`, never empty
    Truncated,  // the candidate stopped at its output limit
    Blocked,    // `text`: the block or finish reason
    Error,      // `code` and `text` (the message) of the stream's error object
    Done,       // the body ended normally
  };
  Kind kind = Kind::Done;
  std::string text;
  std::vector<GroundingSource> sources;
  uint16_t code = 0;
  bool operator==(const StreamEvent&) const = default;
};

// Receives Text, Sources and, last, Done; on the thread that reads the body.
using StreamSink = std::function<void(const StreamEvent&)>;

// The events of one event's JSON value, in order.
std::vector<StreamEvent> events_from_json(const json& value);
// The sources of a candidate's "groundingChunks", skipping chunks without a text title and uri.
std::vector<GroundingSource> extract_sources(const json& chunks);

// Reads one status-200 event-stream body fed to it piece by piece.
class SseReader {
 public:
  // An event that grows past this without a separator ends the read with `network`.
  static constexpr size_t kMaxPendingBytes = 4u << 20;

  // `clock` dates the daily-quota reset of an error event; after `stop` fires the sink is
  // never called again.
  SseReader(StreamSink sink, const Clock& clock, std::stop_token stop = {});

  // Appends one piece of the body and hands over the events it completes. False once the read
  // has ended: cancelled, or failed (see failure()); the rest of the body is not wanted.
  bool feed(std::string_view piece);
  // The body ended normally: sends Done, unless the read already ended. Bytes that no blank
  // line closed are dropped.
  void finish();

  bool truncated() const { return truncated_; }
  // A refusal, an error event or an oversized event.
  const std::optional<ApiError>& failure() const { return failure_; }

 private:
  void handle_event(std::string_view bytes);
  void dispatch(const StreamEvent& event);
  bool ended() const { return failure_ || stop_.stop_requested(); }

  StreamSink sink_;
  const Clock& clock_;
  std::stop_token stop_;
  std::string buffer_;
  size_t scan_from_ = 0;  // the line feeds before this offset of `buffer_` were looked at
  bool truncated_ = false;
  std::optional<ApiError> failure_;
};

// How one streaming exchange ended.
struct SseExchange {
  enum class End : uint8_t {
    Done,       // a 200 stream ended: `truncated`
    Cancelled,  // the token fired; the sink got nothing after it; `status` of a head that came
    Refused,    // a head other than 200: `status`, and `body` (valid UTF-8; empty if unreadable)
    Failed,     // `error`: the transport, a time limit or the stream itself
  };
  End end = End::Done;
  bool truncated = false;
  uint16_t status = 0;
  std::string body;
  ApiError error;
  // For a failure in transport, the engine's kind (Connect: no connection could be made).
  std::optional<HttpErrorKind> transport;
  // The transport failed before a connection to the server stood.
  bool connecting = false;
};

// A refused response's body is read up to this; past it the exchange fails with `network`.
inline constexpr size_t kMaxErrorBodyBytes = 2u << 20;

// Sends `request` and reads a 200 body as an event stream into `sink`. The request's own
// limits (head and chunk time-outs) are the engine's to enforce.
SseExchange exchange_sse(HttpClient& http, const HttpRequest& request, std::stop_token stop,
                         const StreamSink& sink, const Clock& clock);

// The kind of a failed transport: `timeout` for the engine's time-outs, else `network`.
ApiError transport_error(HttpErrorKind kind);

}  // namespace velorin
