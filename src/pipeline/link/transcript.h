#pragma once
// Video links are read as transcripts: a hidden window opens the video page, an injected script
// works the page as a user would and hands the transcript back by navigating to a reserved
// address that the window's navigation handler intercepts.
#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/config.h"
#include "base/result.h"
#include "pipeline/link/link_content.h"
#include "platform/clock.h"
#include "platform/random.h"
#include "platform/transcript_window.h"

namespace velorin {

// The video site's names, fixed by the build.
struct VideoSite {
  std::string scheme;          // the only scheme the window loads: "https"
  std::string main_domain;     // "youtube.com"
  std::string music_domain;    // "music.youtube.com"
  std::string short_domain;    // "youtu.be"
  std::string consent_domain;  // "google.com": serves the consent pages
  std::string report_host;     // a name under .invalid that never resolves
};

VideoSite video_site(const Config& config);

inline constexpr std::chrono::seconds kTranscriptTimeLimit{30};
inline constexpr size_t kMinTranscriptChars = 40;
inline constexpr std::string_view kTranscriptWindowTitle = "Kestrix YouTube";

// Whether a link leads to a video of the site (its main domain with any subdomain, its music
// subdomain, or its short-link domain with "www." or "m.").
bool is_youtube_url(const VideoSite& site, std::string_view link);

// What the injected script sends.
struct TranscriptReport {
  std::string title;
  std::string author;
  std::string text;
  std::optional<std::string> error;
};

// A JSON object with at most these keys once each (others ignored), the texts as texts and
// "error" a text or null; none otherwise.
std::optional<TranscriptReport> read_transcript_report(std::string_view json_text);

// The script for one window, carrying the window's nonce.
std::string transcript_script(const VideoSite& site, std::string_view nonce);

// The navigation handler of one window: it holds the sending end of the window's one-shot
// channel, hands over the first report that carries the window's nonce and lets only the video
// site's own https pages load.
class TranscriptNavigation;

// The handler's decision for one address (true: let it load).
bool on_transcript_navigation(TranscriptNavigation& handler, std::string_view address);

struct TranscriptDeps {
  TranscriptWindows& windows;
  Clock& clock;
  Random& random;
  const VideoSite& site;
};

// Blocking, on a task of the runtime: the transcript of the video at `link`, NoTranscript or
// VideoFailed. The window is gone when it returns; a `stop` ends the wait at once (VideoFailed),
// so a run nobody waits for keeps no hidden page at work.
Result<LinkContent, LinkError> fetch_transcript(const TranscriptDeps& deps, std::string link,
                                                std::stop_token stop = {});

}  // namespace velorin
