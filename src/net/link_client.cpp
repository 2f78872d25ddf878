#include "net/link_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <optional>

#include "net/curl_plumbing.h"
#include "net/public_host.h"

namespace velorin {

namespace {

constexpr std::string_view kLookupTimedOut = "timed out resolving the host name";

// A failure whose message is its kind's own text, or `message` when given.
LinkClientError failure(LinkFailure kind, std::string_view message = {}) {
  return LinkClientError{kind, std::string(message.empty() ? link_failure_text(kind) : message)};
}

// The same failure, with what was being done before its message.
LinkClientError within(const std::string& context, LinkClientError error) {
  error.message = context + ": " + error.message;
  return error;
}

bool is_web_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https";
}

std::string_view strip_brackets(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    return host.substr(1, host.size() - 2);
  return host;
}

bool is_redirect_status(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// One hop: one easy handle, pinned to the addresses resolved for it.
struct Hop {
  const LinkPolicy* policy = nullptr;
  std::vector<IpAddress> pinned;
  std::stop_token stop;
  size_t max_body = SIZE_MAX;
  const std::function<bool(const LinkResponse&)>* wants_body = nullptr;
  std::string url;  // this hop's, serialised

  HeadReader reader;  // the head being read; the last one read is the response's
  std::string body;
  bool body_cut = false;
  bool redirecting = false;   // a redirect head: its body is not needed
  bool head_judged = false;   // the final head went to wants_body (once: trailers end alike)
  bool head_refused = false;  // ... and was turned down
  bool refused_address = false;
  bool connected = false;
  char error[CURL_ERROR_SIZE] = {};
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& hop = *static_cast<Hop*>(user);
  const size_t n = size * count;
  if (hop.reader.read(std::string_view(data, n)) != HeaderLine::End) return n;
  const HttpHead& read = hop.reader.head;
  // An interim head (100 Continue, 103 Early Hints) is followed by the real one.
  if (read.status >= 100 && read.status < 200) return n;
  hop.redirecting = is_redirect_status(read.status) && read.find("location") != nullptr;
  // The head is all a redirect needs: its body, however slow, is not waited for.
  if (hop.redirecting) return 0;
  if (!hop.head_judged && hop.wants_body && *hop.wants_body) {
    hop.head_judged = true;
    LinkResponse head;
    head.status = read.status;
    head.headers = read.headers;
    head.final_url = hop.url;
    // A short count ends the transfer at once, whatever the body would still do.
    if (!(*hop.wants_body)(head)) {
      hop.head_refused = true;
      return 0;
    }
  }
  return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& hop = *static_cast<Hop*>(user);
  const size_t n = size * count;
  hop.body.append(data, n);
  if (hop.body.size() > hop.max_body) {
    hop.body_cut = true;
    return 0;
  }
  return n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Hop*>(user)->stop.stop_requested() ? 1 : 0;
}

// The last guard: a socket is opened only for an address this hop resolved and the policy
// allows, whatever libcurl was about to connect to.
curl_socket_t on_open_socket(void* user, curlsocktype purpose, curl_sockaddr* address) {
  auto& hop = *static_cast<Hop*>(user);
  if (purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKET_BAD;
  const std::optional<IpAddress> ip = curl_socket_address(*address);
  const bool pinned = ip && std::any_of(hop.pinned.begin(), hop.pinned.end(),
                                        [&](const IpAddress& p) { return p.same_address(*ip); });
  if (!pinned || !hop.policy->allows_ip(*ip)) {
    hop.refused_address = true;
    return CURL_SOCKET_BAD;
  }
  hop.connected = true;
  return open_curl_socket(*address);
}

std::string bracketed(const IpAddress& ip) {
  return ip.family == IpAddress::Family::V6 ? "[" + ip.text() + "]" : ip.text();
}

struct Easy {
  CURL* easy = curl_easy_init();
  curl_slist* headers = nullptr;
  curl_slist* resolve = nullptr;
  ~Easy() {
    if (easy) curl_easy_cleanup(easy);
    curl_slist_free_all(headers);
    curl_slist_free_all(resolve);
  }
};

// libcurl connects only to the addresses checked here: the name as written and without its
// trailing dots, however libcurl looks it up, is pinned to them.
void pin_addresses(Easy& e, const url::Url& url, const std::vector<IpAddress>& pinned) {
  if (url.host_kind() != url::HostKind::Domain) return;
  std::string list;
  for (const auto& ip : pinned) list += (list.empty() ? "" : ",") + bracketed(ip);
  const std::string entry_tail = ":" + std::to_string(url.effective_port()) + ":" + list;
  std::string name = url.host();
  e.resolve = curl_slist_append(e.resolve, (name + entry_tail).c_str());
  while (!name.empty() && name.back() == '.') name.pop_back();
  if (name != url.host()) e.resolve = curl_slist_append(e.resolve, (name + entry_tail).c_str());
}

// One hop's transfer: a GET of `target` with no redirect followed by libcurl, no proxy, every
// socket through the address guard, and at most `left` of the request's time (no limit: the
// longest duration).
void set_hop_options(Easy& e, Hop& hop, const std::string& target, Duration left) {
  CURL* c = e.easy;
  curl_easy_setopt(c, CURLOPT_URL, target.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  if (e.resolve) curl_easy_setopt(c, CURLOPT_RESOLVE, e.resolve);
  if (e.headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, e.headers);
  curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, on_open_socket);
  curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, &hop);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &hop);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &hop);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &hop);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, hop.error);
  if (left != Duration::max()) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(left);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<int64_t>(1, ms.count())));
  }
}

// Why a finished transfer failed; nothing where it succeeded or was ended by the hop itself (a
// redirect to follow, a body cut at its limit, a head that wants no body).
std::optional<LinkClientError> transfer_error(CURLcode rc, const Hop& hop) {
  const bool ended_by_us =
      rc == CURLE_WRITE_ERROR && (hop.redirecting || hop.body_cut || hop.head_refused);
  if (rc == CURLE_OK || ended_by_us) return std::nullopt;
  LinkClientError error =
      failure(LinkFailure::Transport, hop.error[0] ? hop.error : curl_easy_strerror(rc));
  if (rc == CURLE_OPERATION_TIMEDOUT) error.kind = LinkFailure::TimedOut;
  if (rc == CURLE_ABORTED_BY_CALLBACK) error = failure(LinkFailure::Cancelled);
  // Nothing connected because the guard refused every address libcurl tried.
  if (hop.refused_address && !hop.connected) error = failure(LinkFailure::PrivateAddress);
  return error;
}

LinkResponse hop_response(Hop& hop, const url::Url& url) {
  LinkResponse response;
  response.status = hop.reader.head.status;
  response.headers = std::move(hop.reader.head.headers);
  response.final_url = url.href();
  response.body = std::move(hop.body);
  response.body_cut = hop.body_cut;
  response.body_skipped = hop.head_refused;
  return response;
}

}  // namespace

bool LinkPolicy::allows_ip(const IpAddress& address) const {
  if (is_public_ip(address)) return true;
  return std::any_of(also_public.begin(), also_public.end(),
                     [&](const IpAddress& a) { return a.same_address(address); });
}

bool LinkPolicy::allows_host(std::string_view host) const {
  if (is_public_host(host)) return true;
  auto ip = parse_ip_address(strip_brackets(host));
  return ip && allows_ip(*ip);
}

std::string_view link_failure_text(LinkFailure failure) {
  switch (failure) {
    case LinkFailure::InvalidAddress:
      return "not a web address";
    case LinkFailure::PrivateAddress:
      return "private network address";
    case LinkFailure::TooManyRedirects:
      return "too many redirects";
    case LinkFailure::LookupFailed:
      return "the name lookup failed";
    case LinkFailure::TimedOut:
      return "operation timed out";
    case LinkFailure::Cancelled:
      return "cancelled";
    case LinkFailure::Transport:
      break;
  }
  return "the transfer failed";
}

Status<LinkFailure> check_redirect(int /*status*/, const url::Url& next,
                                   const std::vector<url::Url>& requested,
                                   const LinkPolicy& policy) {
  if (requested.size() > kMaxRedirects) return fail(LinkFailure::TooManyRedirects);
  if (is_web_scheme(next.scheme()) && next.has_host() && !next.host().empty() &&
      policy.allows_host(next.host()))
    return Ok{};
  // Another scheme counts as a private address too: nothing but a public web page is followed.
  return fail(LinkFailure::PrivateAddress);
}

const std::string* LinkResponse::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (k == name) return &v;
  return nullptr;
}

LinkClient::LinkClient(Resolver& resolver, Executor& executor, LinkPolicy policy, Clock& clock)
    : resolver_(resolver), executor_(executor), policy_(std::move(policy)), clock_(clock) {
  init_curl_once();
}

Result<std::vector<IpAddress>, LinkClientError> LinkClient::resolve_public_host(
    const std::string& host, SteadyTime deadline, std::stop_token stop) {
  const std::string_view bare = strip_brackets(host);
  std::vector<IpAddress> found;
  if (auto literal = parse_ip_address(bare)) {
    found.push_back(*literal);
  } else {
    // The system's lookup blocks, so it runs on the blocking pool; this side waits for it,
    // bounded by the exchange's limit and the stop token.
    struct Pending {
      std::mutex mutex;
      std::condition_variable done;
      std::optional<Result<std::vector<IpAddress>, std::string>> result;
      bool late = false;  // the deadline came on the clock
    };
    if (clock_.now() >= deadline) return fail(failure(LinkFailure::TimedOut, kLookupTimedOut));
    auto pending = std::make_shared<Pending>();
    executor_.spawn_blocking([pending, &resolver = resolver_, name = std::string(bare)] {
      auto r = resolver.resolve(name);
      std::lock_guard lock(pending->mutex);
      pending->result.emplace(std::move(r));
      pending->done.notify_all();
    });
    std::optional<TimerId> limit;
    if (deadline != SteadyTime::max())
      limit = clock_.call_after(deadline - clock_.now(), [pending] {
        std::lock_guard inner(pending->mutex);
        pending->late = true;
        pending->done.notify_all();
      });
    std::stop_callback wake(stop, [&] {
      std::lock_guard inner(pending->mutex);
      pending->done.notify_all();
    });
    std::unique_lock lock(pending->mutex);
    pending->done.wait(lock,
                       [&] { return pending->result || pending->late || stop.stop_requested(); });
    const bool late = pending->late;
    std::optional<Result<std::vector<IpAddress>, std::string>> result = std::move(pending->result);
    lock.unlock();
    if (limit) clock_.cancel(*limit);
    if (!result) {
      if (late) return fail(failure(LinkFailure::TimedOut, kLookupTimedOut));
      return fail(failure(LinkFailure::Cancelled, "cancelled"));
    }
    if (!result->ok()) return fail(failure(LinkFailure::LookupFailed, result->error()));
    found = std::move(result->value());
  }
  std::vector<IpAddress> kept;
  for (const auto& ip : found)
    if (policy_.allows_ip(ip)) kept.push_back(ip);
  if (kept.empty()) return fail(failure(LinkFailure::PrivateAddress));
  return kept;
}

Result<LinkResponse, LinkClientError> LinkClient::get(const LinkRequest& request,
                                                      std::stop_token stop) {
  const SteadyTime deadline =
      request.total_timeout.count() > 0 ? clock_.now() + request.total_timeout : SteadyTime::max();
  auto current = url::parse(request.url);
  if (!current) return fail(failure(LinkFailure::InvalidAddress, "invalid URL: " + request.url));
  if (!is_web_scheme(current->scheme()) || current->host().empty())
    return fail(failure(LinkFailure::InvalidAddress, "not a web address: " + current->href()));

  std::vector<url::Url> requested;
  for (;;) {
    requested.push_back(*current);
    const std::string target = current->href_without_fragment();
    const std::string context = "error sending request for url (" + target + ")";

    // Each hop's host meets the public-host rules here too, whoever handed it in: a name the
    // rules refuse is never looked up nor put in libcurl's list of pinned addresses.
    if (!policy_.allows_host(current->host()))
      return fail(within(context, failure(LinkFailure::PrivateAddress)));
    auto addresses = resolve_public_host(current->host(), deadline, stop);
    if (!addresses.ok()) return fail(within(context, addresses.error()));

    Hop hop;
    hop.policy = &policy_;
    hop.pinned = addresses.value();
    hop.stop = stop;
    hop.max_body = request.max_body;
    hop.wants_body = &request.wants_body;
    hop.url = current->href();
    Easy e;
    if (!e.easy)
      return fail(within(context, failure(LinkFailure::Transport, "cannot create a transfer")));
    pin_addresses(e, *current, hop.pinned);
    for (const auto& [k, v] : request.headers)
      e.headers = curl_slist_append(e.headers, (k + ": " + v).c_str());

    const SteadyTime now = clock_.now();
    if (now >= deadline) return fail(within(context, failure(LinkFailure::TimedOut)));
    set_hop_options(e, hop, target,
                    deadline == SteadyTime::max() ? Duration::max() : deadline - now);
    if (auto error = transfer_error(curl_easy_perform(e.easy), hop))
      return fail(within(context, std::move(*error)));

    if (hop.redirecting) {
      auto next = url::resolve(*current, *hop.reader.head.find("location"));
      if (next) {
        auto decision = check_redirect(hop.reader.head.status, *next, requested, policy_);
        if (!decision.ok())
          return fail(
              within("error following redirect for url (" + next->href_without_fragment() + ")",
                     failure(decision.error())));
        current = std::move(next);
        continue;
      }
      // A Location that does not parse is not followed: the redirect itself is the answer.
    }
    return hop_response(hop, *current);
  }
}

}  // namespace velorin
