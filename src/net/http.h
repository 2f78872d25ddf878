#pragma once
// The program's one HTTP engine. Bodies stream to the caller as they arrive; every wait is
// bounded by the request's own limits and ends at once when the caller's stop token fires.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/ip_address.h"
#include "base/result.h"
#include "platform/clock.h"

namespace velorin {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;
  // Requests that carry a secret header never follow redirects.
  bool follow_redirects = false;
  // From sending the request to the complete response head; zero means none.
  std::chrono::milliseconds head_timeout{0};
  // Between two pieces of the body; zero means none.
  std::chrono::milliseconds chunk_timeout{0};
  // For the whole exchange; zero means none.
  std::chrono::milliseconds total_timeout{0};
  // When set, asked for every address the engine would connect to for this request; false
  // refuses that address and the next one is tried. Such a request always opens a connection
  // of its own and never goes through a proxy, so the check sees the real peer. Redirects are
  // then best left to the caller (follow_redirects off), which checks each target itself.
  // Called on the engine's own thread: it must answer at once, without waiting on anything.
  std::function<bool(const IpAddress&)> allow_address;
};

struct HttpHead {
  int status = 0;
  Headers headers;  // names in lower case
  const std::string* find(std::string_view name) const;
};

enum class HttpErrorKind {
  Connect,    // the connection could not be established
  Timeout,    // one of the request's limits, or the connection limit, ran out
  Cancelled,  // the stop token fired
  TooLarge,   // the body went past the caller's cap
  Transport,  // anything else on the wire: TLS, a reset, a malformed response
};

struct HttpError {
  HttpErrorKind kind = HttpErrorKind::Transport;
  std::string message;
  // The exchange failed before a connection stood (name lookup, connecting, the TLS handshake,
  // the connection limit): another server may still answer.
  bool connecting = false;
  // allow_address refused every address there was to connect to.
  bool address_refused = false;
};

struct HttpResponse {
  HttpHead head;
  std::string body;
};

// Called with the head once, then with each piece of the body. Returning false ends the
// exchange early, as a success.
struct HttpSink {
  std::function<bool(const HttpHead&)> on_head;
  std::function<bool(std::string_view)> on_data;
};

// The system clock, made on first use and kept for the program's life: the time source of an
// HTTP client whose maker names no clock of its own.
Clock& default_net_clock();

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Streams one exchange into `sink`; returns the head once the body has ended (or the sink
  // ended it). The sink is called on the calling thread, in order, and never after the call
  // returned; the call blocks until then.
  virtual Result<HttpHead, HttpError> stream(const HttpRequest& request, const HttpSink& sink,
                                             std::stop_token stop) = 0;

  // The whole response, its body cut off with TooLarge past `max_body` bytes.
  Result<HttpResponse, HttpError> fetch(const HttpRequest& request, std::stop_token stop,
                                        size_t max_body = 4 << 20);
};

}  // namespace velorin
