#pragma once
// A link that is a web page, fetched from its public host and reduced to its article text.
#include <chrono>
#include <cstddef>
#include <stop_token>
#include <string>

#include "base/config.h"
#include "base/executor.h"
#include "base/result.h"
#include "net/link_client.h"
#include "pipeline/link/link_content.h"
#include "platform/readability.h"

namespace velorin {

// Bytes of a page body read at most (a longer page is cut, not refused).
inline constexpr size_t kPageBodyLimit = 6291456;
inline constexpr std::chrono::seconds kPageTimeout{20};

std::string link_user_agent(const Config& config);

struct PageFetch {
  LinkClient& client;
  Executor& executor;  // the extraction runs on its blocking pool
  Readability& reader;
  std::string user_agent;
  std::chrono::milliseconds timeout = kPageTimeout;
};

// Blocks the calling task until the page is read and extracted (or failed).
Result<LinkContent, LinkError> fetch_page(const PageFetch& fetch, const std::string& link,
                                          std::stop_token stop = {});

// The LinkError for a response that came: nothing (go on), PageRefused, PageUnreachable or
// NotAPage, by its status and Content-Type.
std::optional<LinkError> judge_page_response(int status, const std::string* content_type);

}  // namespace velorin
