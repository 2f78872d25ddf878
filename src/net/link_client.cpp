#include "net/link_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <optional>

#include "base/text.h"
#include "net/public_host.h"
#include "platform/sockets.h"

namespace velorin {

namespace {

using SteadyClock = std::chrono::steady_clock;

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

  int status = 0;
  Headers headers;
  std::string body;
  bool body_cut = false;
  bool redirecting = false;   // a redirect head: its body is not needed
  bool head_judged = false;   // the final head went to wants_body (once: trailers end alike)
  bool head_refused = false;  // ... and was turned down
  bool refused_address = false;
  bool connected = false;
  char error[CURL_ERROR_SIZE] = {};

  const std::string* header(std::string_view name) const {
    for (const auto& [k, v] : headers)
      if (k == name) return &v;
    return nullptr;
  }
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& hop = *static_cast<Hop*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new head (after an interim 1xx one): only the last counts.
    hop.headers.clear();
    const size_t space = line.find(' ');
    hop.status = space == std::string_view::npos
                     ? 0
                     : std::atoi(std::string(line.substr(space + 1, 3)).c_str());
    return n;
  }
  if (line.empty()) {
    // An interim head (100 Continue, 103 Early Hints) is followed by the real one.
    if (hop.status >= 100 && hop.status < 200) return n;
    hop.redirecting = is_redirect_status(hop.status) && hop.header("location") != nullptr;
    // The head is all a redirect needs: its body, however slow, is not waited for.
    if (hop.redirecting) return 0;
    if (!hop.head_judged && hop.wants_body && *hop.wants_body) {
      hop.head_judged = true;
      LinkResponse head;
      head.status = hop.status;
      head.headers = hop.headers;
      head.final_url = hop.url;
      // A short count ends the transfer at once, whatever the body would still do.
      if (!(*hop.wants_body)(head)) {
        hop.head_refused = true;
        return 0;
      }
    }
    return n;
  }
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  std::string name = ascii_lower(line.substr(0, colon));
  std::string value(trim_ascii(line.substr(colon + 1)));
  hop.headers.emplace_back(std::move(name), std::move(value));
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

std::optional<IpAddress> decode(const curl_sockaddr* address) {
  auto read = read_socket_address(address->family, &address->addr, address->addrlen);
  if (!read) return std::nullopt;
  IpAddress ip;
  ip.family = read->v6 ? IpAddress::Family::V6 : IpAddress::Family::V4;
  std::copy_n(read->bytes.begin(), read->v6 ? 16 : 4, ip.bytes.begin());
  ip.port = read->port;
  return ip;
}

// The last guard: a socket is opened only for an address this hop resolved and the policy
// allows, whatever libcurl was about to connect to.
curl_socket_t on_open_socket(void* user, curlsocktype purpose, curl_sockaddr* address) {
  auto& hop = *static_cast<Hop*>(user);
  if (purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKET_BAD;
  auto ip = decode(address);
  const bool pinned = ip && std::any_of(hop.pinned.begin(), hop.pinned.end(),
                                        [&](const IpAddress& p) { return p.same_address(*ip); });
  if (!pinned || !hop.policy->allows_ip(*ip)) {
    hop.refused_address = true;
    return CURL_SOCKET_BAD;
  }
  hop.connected = true;
  return open_socket_not_inherited(address->family, address->socktype, address->protocol);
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

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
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

Status<std::string> check_redirect(int /*status*/, const url::Url& next,
                                   const std::vector<url::Url>& requested,
                                   const LinkPolicy& policy) {
  if (requested.size() > kMaxRedirects) return fail(std::string(kTooManyRedirectsText));
  if (is_web_scheme(next.scheme()) && next.has_host() && !next.host().empty() &&
      policy.allows_host(next.host()))
    return ok();
  // Another scheme counts as a private address too: nothing but a public web page is followed.
  return fail(std::string(kPrivateAddressText));
}

const std::string* LinkResponse::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (k == name) return &v;
  return nullptr;
}

LinkClient::LinkClient(Resolver& resolver, Executor& executor, LinkPolicy policy)
    : resolver_(resolver), executor_(executor), policy_(std::move(policy)) {
  init_curl_once();
}

Result<std::vector<IpAddress>, std::string> LinkClient::resolve_public_host(
    const std::string& host, SteadyClock::time_point deadline, std::stop_token stop) {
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
    };
    auto pending = std::make_shared<Pending>();
    executor_.spawn_blocking([pending, &resolver = resolver_, name = std::string(bare)] {
      auto r = resolver.resolve(name);
      std::lock_guard lock(pending->mutex);
      pending->result.emplace(std::move(r));
      pending->done.notify_all();
    });
    std::stop_callback wake(stop, [&] {
      std::lock_guard inner(pending->mutex);
      pending->done.notify_all();
    });
    std::unique_lock lock(pending->mutex);
    while (!pending->result && !stop.stop_requested()) {
      if (pending->done.wait_until(lock, deadline) == std::cv_status::timeout && !pending->result)
        return fail(std::string("timed out resolving the host name"));
    }
    if (!pending->result) return fail(std::string("cancelled"));
    if (!pending->result->ok()) return fail(pending->result->error());
    found = std::move(pending->result->value());
  }
  std::vector<IpAddress> kept;
  for (const auto& ip : found)
    if (policy_.allows_ip(ip)) kept.push_back(ip);
  if (kept.empty()) return fail(std::string(kPrivateAddressText));
  return kept;
}

Result<LinkResponse, LinkFailure> LinkClient::get(const LinkRequest& request,
                                                  std::stop_token stop) {
  const auto deadline = request.total_timeout.count() > 0
                            ? SteadyClock::now() + request.total_timeout
                            : SteadyClock::time_point::max();
  auto current = url::parse(request.url);
  if (!current) return fail(LinkFailure{"invalid URL: " + request.url});
  if (!is_web_scheme(current->scheme()) || current->host().empty())
    return fail(LinkFailure{"not a web address: " + current->href()});

  std::vector<url::Url> requested;
  for (;;) {
    requested.push_back(*current);
    const std::string target = current->href_without_fragment();
    const std::string context = "error sending request for url (" + target + ")";

    // Each hop's host meets the public-host rules here too, whoever handed it in: a name the
    // rules refuse is never looked up nor put in libcurl's list of pinned addresses.
    if (!policy_.allows_host(current->host()))
      return fail(LinkFailure{context + ": " + std::string(kPrivateAddressText)});
    auto addresses = resolve_public_host(current->host(), deadline, stop);
    if (!addresses.ok()) {
      const bool timed_out = addresses.error().starts_with("timed out");
      return fail(LinkFailure{context + ": " + addresses.error(), timed_out});
    }

    Hop hop;
    hop.policy = &policy_;
    hop.pinned = addresses.value();
    hop.stop = stop;
    hop.max_body = request.max_body;
    hop.wants_body = &request.wants_body;
    hop.url = current->href();
    Easy e;
    if (!e.easy) return fail(LinkFailure{context + ": cannot create a transfer"});

    const uint16_t port = current->effective_port();
    if (current->host_kind() == url::HostKind::Domain) {
      std::string list;
      for (const auto& ip : hop.pinned) list += (list.empty() ? "" : ",") + bracketed(ip);
      // The name as written and without its trailing dots, however libcurl looks it up.
      std::string name = current->host();
      e.resolve =
          curl_slist_append(e.resolve, (name + ":" + std::to_string(port) + ":" + list).c_str());
      while (!name.empty() && name.back() == '.') name.pop_back();
      if (name != current->host())
        e.resolve =
            curl_slist_append(e.resolve, (name + ":" + std::to_string(port) + ":" + list).c_str());
    }
    for (const auto& [k, v] : request.headers)
      e.headers = curl_slist_append(e.headers, (k + ": " + v).c_str());

    const auto now = SteadyClock::now();
    if (now >= deadline) return fail(LinkFailure{context + ": operation timed out", true});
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
    if (deadline != SteadyClock::time_point::max()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
      curl_easy_setopt(c, CURLOPT_TIMEOUT_MS,
                       static_cast<long>(std::max<int64_t>(1, left.count())));
    }

    const CURLcode rc = curl_easy_perform(c);
    const bool ended_by_us =
        rc == CURLE_WRITE_ERROR && (hop.redirecting || hop.body_cut || hop.head_refused);
    if (rc != CURLE_OK && !ended_by_us) {
      std::string why = hop.error[0] ? hop.error : curl_easy_strerror(rc);
      if (rc == CURLE_ABORTED_BY_CALLBACK) why = "cancelled";
      // Nothing connected because the guard refused every address libcurl tried.
      if (hop.refused_address && !hop.connected) why = std::string(kPrivateAddressText);
      return fail(LinkFailure{context + ": " + why, rc == CURLE_OPERATION_TIMEDOUT});
    }

    if (hop.redirecting) {
      auto next = url::resolve(*current, *hop.header("location"));
      if (next) {
        auto decision = check_redirect(hop.status, *next, requested, policy_);
        if (!decision.ok())
          return fail(LinkFailure{"error following redirect for url (" +
                                  next->href_without_fragment() + "): " + decision.error()});
        current = std::move(next);
        continue;
      }
      // A Location that does not parse is not followed: the redirect itself is the answer.
    }

    LinkResponse response;
    response.status = hop.status;
    response.headers = std::move(hop.headers);
    response.final_url = current->href();
    response.body = std::move(hop.body);
    response.body_cut = hop.body_cut;
    response.body_skipped = hop.head_refused;
    return response;
  }
}

}  // namespace velorin
