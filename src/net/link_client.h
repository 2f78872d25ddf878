#pragma once
// The HTTP client for pages named by links, apart from the engine that talks to the Gemini API
// and the service. It reaches public hosts only: every redirect target is checked before it is
// requested, every name is resolved here (never inside libcurl) and only its public addresses
// are used, and the socket guard refuses any other address as a last line. No proxy is used:
// behind one, the proxy would resolve and connect and none of this could hold.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/executor.h"
#include "base/ip_address.h"
#include "base/result.h"
#include "base/url.h"
#include "net/http.h"
#include "platform/clock.h"
#include "platform/resolver.h"

namespace velorin {

inline constexpr size_t kMaxRedirects = 9;

// Why a link could not be read.
enum class LinkFailure {
  InvalidAddress,    // not an http or https URL with a host
  PrivateAddress,    // the host, a redirect target or every address of a name is not public
  TooManyRedirects,  // past kMaxRedirects
  LookupFailed,      // the name lookup failed
  TimedOut,          // the request's time limit ran out
  Cancelled,         // the stop token fired
  Transport,         // connecting, TLS, a broken or malformed response
};

// The words a failure's message uses for the refusals: "private network address", "too many
// redirects".
std::string_view link_failure_text(LinkFailure failure);

// Which hosts and addresses count as public: is_public_host and is_public_ip, plus the
// addresses in `also_public`. Only tests fill it, with extra loopback addresses standing in
// for public servers, so every other address (other loopback ones included) still meets the
// real check and a test can watch a refused address get no connection.
struct LinkPolicy {
  std::vector<IpAddress> also_public;
  bool allows_ip(const IpAddress& address) const;
  bool allows_host(std::string_view host) const;
};

// The redirect policy: follow to a public http or https address, at most nine times.
// `requested` holds the first URL and every earlier redirect target, not `next`. A refusal is
// PrivateAddress or TooManyRedirects.
Status<LinkFailure> check_redirect(int status, const url::Url& next,
                                   const std::vector<url::Url>& requested,
                                   const LinkPolicy& policy = {});

struct LinkResponse {
  int status = 0;
  Headers headers;        // of the final response, names in lower case
  std::string final_url;  // after redirects, as the URL parser serialises it
  std::string body;
  bool body_cut = false;      // the body went past max_body and was not read to its end
  bool body_skipped = false;  // the caller turned the head down: no body was read
  const std::string* header(std::string_view name) const;
};

struct LinkRequest {
  std::string url;
  Headers headers;
  // For the whole exchange, every hop and name lookup included; zero means none.
  std::chrono::milliseconds total_timeout{0};
  // Reading stops once the body holds more than this; what was read is kept.
  size_t max_body = SIZE_MAX;
  // Asked with the final response's head (no body yet) the moment it has come, never with a
  // redirect's or an interim one's. False ends the transfer there: the body is not waited for,
  // and get gives the head with body_skipped set. Called on the caller's thread, inside get.
  std::function<bool(const LinkResponse& head)> wants_body = nullptr;
};

struct LinkClientError {
  LinkFailure kind = LinkFailure::Transport;
  // Every cause, outermost first, joined with ": ", e.g. "error following redirect: too many
  // redirects".
  std::string message;
};

class LinkClient {
 public:
  // `resolver`, `executor` and `clock` outlive the client; lookups run on the executor's
  // blocking pool. The clock measures the request's time limit.
  LinkClient(Resolver& resolver, Executor& executor, LinkPolicy policy = {},
             Clock& clock = default_net_clock());
  LinkClient(const LinkClient&) = delete;
  LinkClient& operator=(const LinkClient&) = delete;

  // A GET that follows redirects under check_redirect. Blocks the caller until the body ended,
  // the limit ran out or `stop` fired.
  Result<LinkResponse, LinkClientError> get(const LinkRequest& request, std::stop_token stop);

  // The public addresses of `host` (a name, or an address in text, brackets allowed) in the
  // resolver's order; or LookupFailed with the lookup's own error, PrivateAddress when none is
  // public, TimedOut past `deadline` (on the client's clock) or Cancelled.
  Result<std::vector<IpAddress>, LinkClientError> resolve_public_host(const std::string& host,
                                                                      SteadyTime deadline,
                                                                      std::stop_token stop);

  const LinkPolicy& policy() const { return policy_; }
  // The blocking pool its lookups run on; a page's extraction runs there too.
  Executor& executor() { return executor_; }

 private:
  Resolver& resolver_;
  Executor& executor_;
  LinkPolicy policy_;
  Clock& clock_;
};

}  // namespace velorin
