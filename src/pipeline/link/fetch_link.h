#pragma once
// Reading a run's link: a video's transcript or a page's article.
#include <memory>
#include <stop_token>
#include <string>

#include "base/result.h"
#include "net/link_client.h"
#include "pipeline/link/link_content.h"

namespace velorin {

class App;

// The one link client of the program, built on first use over the platform's resolver and the
// App's blocking pool; none when the platform has no resolver.
std::shared_ptr<LinkClient> build_link_client(App& app);

// Blocks the run task until the link is read.
Result<LinkContent, LinkError> fetch_link(App& app, const std::string& link,
                                          std::stop_token stop = {});

}  // namespace velorin
