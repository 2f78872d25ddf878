/*
 * Fetches a web page and hands its HTML to the article extraction. The host is checked against the
 * client's policy before the request goes out, and the response is judged by status and type
 * before its body is used. The extraction then runs on the blocking pool, and the calling task
 * waits on a shared slot for its result. Each failure on the way becomes one LinkError.
 */
#include "pipeline/link/page_fetch.h"

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>

#include "base/text.h"
#include "base/url.h"
#include "pipeline/link/readable.h"

namespace velorin {

std::string link_user_agent(const Config& config) {
  return "Mozilla/5.0 (Windows NT 10.0; Win64; x64; compatible; Kestrix/" + config.version + "; +" +
         config.web_base + ")";
}

// Status goes before type: 503 is PageUnreachable and 404 is PageRefused whatever they carry. With
// a 2xx status, "application/pdf" is NotAPage, while "application/xhtml+xml" passes because it
// contains "html". A missing or empty type passes too.
std::optional<LinkError> judge_page_response(int status, const std::string* content_type) {
  if (status >= 500) return LinkError::PageUnreachable;
  if (status < 200 || status >= 300) return LinkError::PageRefused;
  if (content_type && !content_type->empty()) {
    bool visible = true;
    for (unsigned char c : *content_type)
      visible = visible && (c == '\t' || (c >= 0x20 && c < 0x7F));
    // A value that is not plain visible text says nothing reliable: the page is read as HTML.
    if (visible && ascii_lower(*content_type).find("html") == std::string::npos)
      return LinkError::NotAPage;
  }
  return std::nullopt;
}

Result<LinkContent, LinkError> fetch_page(const PageFetch& fetch, const std::string& link,
                                          std::stop_token stop) {
  auto parsed = url::parse(link);
  // An address that does not parse or has no host gets the same answer as a host the policy
  // refuses.
  if (!parsed || !parsed->has_host() || parsed->host().empty() ||
      !fetch.client.policy().allows_host(parsed->host()))
    return fail(LinkError::PrivateAddress);

  LinkRequest request;
  request.url = parsed->href();
  request.headers = {
      {"User-Agent", fetch.user_agent},
      {"Accept", "text/html,application/xhtml+xml;q=0.9,*/*;q=0.5"},
      {"Accept-Language", "lt,en;q=0.8"},
  };
  request.total_timeout = fetch.timeout;
  request.max_body = kPageBodyLimit;
  // A PDF, a picture or a refusal is known by its head: its body is neither waited for nor read.
  request.wants_body = [](const LinkResponse& head) {
    return !judge_page_response(head.status, head.header("content-type"));
  };
  auto response = fetch.client.get(request, stop);
  if (!response.ok()) {
    switch (response.error().kind) {
      case LinkFailure::PrivateAddress:
        return fail(LinkError::PrivateAddress);
      case LinkFailure::InvalidAddress:
      case LinkFailure::TooManyRedirects:
      case LinkFailure::LookupFailed:
      case LinkFailure::TimedOut:
      case LinkFailure::Cancelled:
      case LinkFailure::Transport:
        break;
    }
    return fail(LinkError::PageUnreachable);
  }
  // The check in `wants_body` only spares the body; the refused response still arrives here and
  // has to be turned into its error.
  if (auto refused = judge_page_response(response->status, response->header("content-type")))
    return fail(*refused);

  // A body cut at the byte limit can end inside a character, so it is made valid before the
  // extraction.
  std::string html = to_valid_utf8(response->body);
  response->body.clear();

  // The extraction is long for a large page: it runs on the blocking pool while this task
  // waits without holding anything.
  struct Pending {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<Result<LinkContent, LinkError>> result;
  };
  // Shared with the worker, which may still be releasing the mutex when this function returns.
  auto pending = std::make_shared<Pending>();
  // `reader` is captured by reference, which holds because this function does not return before
  // the worker has set the result.
  fetch.executor.spawn_blocking([pending, &reader = fetch.reader, html = std::move(html),
                                 final_url = response->final_url]() mutable {
    std::optional<Result<LinkContent, LinkError>> r;
    try {
      r.emplace(extract_readable(reader, std::move(html), std::move(final_url)));
    } catch (const std::exception&) {
      // The wait below has no time-out, so a failed extraction must leave a result as well.
      r.emplace(fail(LinkError::NoArticle));
    }
    std::lock_guard lock(pending->mutex);
    pending->result = std::move(r);
    pending->done.notify_all();
  });
  std::unique_lock lock(pending->mutex);
  pending->done.wait(lock, [&] { return pending->result.has_value(); });
  return std::move(*pending->result);
}

}  // namespace velorin
