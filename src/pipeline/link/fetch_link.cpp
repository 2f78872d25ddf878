#include "pipeline/link/fetch_link.h"

#include "core/app.h"
#include "pipeline/link/page_fetch.h"
#include "pipeline/link/transcript.h"

namespace velorin {

std::shared_ptr<LinkClient> build_link_client(App& app) {
  auto client = app.state().link_client.lock();
  if (!*client && app.platform().resolver)
    *client = std::make_shared<LinkClient>(*app.platform().resolver, app.executor());
  return *client;
}

Result<LinkContent, LinkError> fetch_link(App& app, const std::string& link, std::stop_token stop) {
  Platform& platform = app.platform();
  const VideoSite site = video_site(app.config());
  if (is_youtube_url(site, link)) {
    if (!platform.transcripts) return fail(LinkError::VideoFailed);
    return fetch_transcript(
        TranscriptDeps{*platform.transcripts, platform.clock, platform.random, site}, link);
  }
  // Without its resolver and policy no page is fetched at all.
  auto client = build_link_client(app);
  if (!client) return fail(LinkError::PageUnreachable);
  if (!platform.readability) return fail(LinkError::NoArticle);
  const PageFetch fetch{*client, client->executor(), *platform.readability,
                        link_user_agent(app.config())};
  return fetch_page(fetch, link, std::move(stop));
}

}  // namespace velorin
