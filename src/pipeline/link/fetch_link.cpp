/*
 * Sends a link down one of two paths, the hidden video window or the page client, and both end in
 * the same result type.
 */
#include "pipeline/link/fetch_link.h"

#include "core/app.h"
#include "core/app_state.h"
#include "pipeline/link/page_fetch.h"
#include "pipeline/link/transcript.h"
#include "platform/platform.h"

namespace velorin {

// The lock on the state's slot is held until the return, so two runs that start together share one
// client.
std::shared_ptr<LinkClient> build_link_client(App& app) {
  auto client = app.state().link_client.lock();
  if (!*client)
    *client = std::make_shared<LinkClient>(app.platform().resolver, app.executor(), LinkPolicy{},
                                           app.platform().clock);
  return *client;
}

Result<LinkContent, LinkError> fetch_link(App& app, const std::string& link, std::stop_token stop) {
  Platform& platform = app.platform();
  const VideoSite site = video_site(app.config());
  // Video hosts are picked out first; any other link is read as a page.
  if (is_youtube_url(site, link)) {
    return fetch_transcript(
        TranscriptDeps{platform.transcript_windows, platform.clock, platform.random, site}, link,
        std::move(stop));
  }
  // Keeps the client alive while `fetch` refers to it.
  auto client = build_link_client(app);
  const PageFetch fetch{*client, client->executor(), platform.readability,
                        link_user_agent(app.config())};
  return fetch_page(fetch, link, std::move(stop));
}

}  // namespace velorin
