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
#include "platform/resolver.h"

namespace velorin {

// The refusal texts; the page fetch looks for the first one in a failure's text.
inline constexpr std::string_view kPrivateAddressText = "private network address";
inline constexpr std::string_view kTooManyRedirectsText = "too many redirects";
inline constexpr size_t kMaxRedirects = 9;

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
// `requested` holds the first URL and every earlier redirect target, not `next`.
Status<std::string> check_redirect(int status, const url::Url& next,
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

struct LinkFailure {
  // Every cause, outermost first, joined with ": ", e.g. "error following redirect: too many
  // redirects".
  std::string message;
  bool timed_out = false;
};

class LinkClient {
 public:
  // `resolver` and `executor` outlive the client; lookups run on the executor's blocking pool.
  LinkClient(Resolver& resolver, Executor& executor, LinkPolicy policy = {});
  LinkClient(const LinkClient&) = delete;
  LinkClient& operator=(const LinkClient&) = delete;

  // A GET that follows redirects under check_redirect. Blocks the caller until the body ended,
  // the limit ran out or `stop` fired.
  Result<LinkResponse, LinkFailure> get(const LinkRequest& request, std::stop_token stop);

  // The public addresses of `host` (a name, or an address in text, brackets allowed) in the
  // resolver's order, or the lookup's own error, or "private network address" when none is
  // public. Waits at most until `deadline`.
  Result<std::vector<IpAddress>, std::string> resolve_public_host(
      const std::string& host, std::chrono::steady_clock::time_point deadline,
      std::stop_token stop);

  const LinkPolicy& policy() const { return policy_; }
  // The blocking pool its lookups run on; a page's extraction runs there too.
  Executor& executor() { return executor_; }

 private:
  Resolver& resolver_;
  Executor& executor_;
  LinkPolicy policy_;
};

}  // namespace velorin
