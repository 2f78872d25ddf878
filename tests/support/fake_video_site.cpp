/*
 * Serves a handful of HTML pages from a local HTTP server whose one catch-all GET handler picks
 * the page by Host header, path and the "v" parameter. The handler runs on the library's threads
 * and logs the address under a mutex before it answers, so a test can read the log while pages are
 * still loading. The port is bound before the listening thread starts, and the destructor stops
 * the server before it joins that thread. The page builders put the talk's title, author and
 * segments into script text as they stand.
 */
#include "support/fake_video_site.h"

#include <httplib.h>

#include <mutex>
#include <thread>

namespace velorin::testing {

// watch_page() puts these lines unescaped between single quotes in its script, so an apostrophe or
// a backslash in one would break the page.
const std::vector<std::string>& FakeVideoSite::talk_segments() {
  static const std::vector<std::string> segments = {
      "Welcome to the river town,", "where the bridge has stood", "for three hundred years,",
      "and the market moves uphill", "every spring."};
  return segments;
}

namespace {

std::string consent_page(bool can_decline) {
  std::string buttons = "<button aria-label='Accept the use of cookies'>Accept all</button>";
  // The accepting button has no click handler, so with can_decline false no button on the page
  // leads anywhere.
  if (can_decline)
    buttons +=
        "<button onclick=\"location.href='http://www.video.test/watch?v=talk'\">"
        "<span>Reject all</span></button>";
  return "<!DOCTYPE html><html><head><title>Before you continue</title></head><body>" + buttons +
         "</body></html>";
}

std::string watch_page(bool captions, bool forger) {
  std::string segments = "[";
  // The comma left after the last segment adds no element in JavaScript: five segments still give
  // lines.length 5.
  for (const auto& s : FakeVideoSite::talk_segments()) segments += "'" + s + "',";
  segments += "]";
  // Without captions the key is absent altogether, not an empty list.
  const std::string player = std::string("{videoDetails:{title:'") + FakeVideoSite::kTalkTitle +
                             "',author:'" + FakeVideoSite::kTalkAuthor + "'}" +
                             (captions ? ",captions:{tracks:[]}" : "") + "}";
  // After a click on "Show transcript" the first two lines appear at 200 ms and the other three at
  // 450 ms, each padded with spaces that are not in talk_segments().
  return "<!DOCTYPE html><html><head><title>" + std::string(FakeVideoSite::kTalkTitle) +
         " - YouTube</title></head><body>"
         "<video autoplay muted src='/media.mp4'></video>"
         "<div id='description-inline-expander'><tp-yt-paper-button id='expand'>more"
         "</tp-yt-paper-button></div>"
         "<div id='panel'></div>" +
         std::string(forger ? "<iframe src='/forger'></iframe>" : "") +
         "<script>"
         // The player data comes a little later, as on the real site.
         "setTimeout(() => { window.ytInitialPlayerResponse = " +
         player +
         "; }, 300);"
         // The transcript button shows only once the description is expanded.
         "document.getElementById('expand').addEventListener('click', () => {"
         "  if (document.querySelector('ytd-video-description-transcript-section-renderer'))"
         "    return;"
         "  const section = document.createElement("
         "      'ytd-video-description-transcript-section-renderer');"
         "  const button = document.createElement('button');"
         "  button.textContent = 'Show transcript';"
         "  button.addEventListener('click', () => {"
         "    const lines = " +
         segments +
         ";"
         // Segments arrive in two batches, as a panel that is still filling.
         "    const add = (from, to) => { for (const line of lines.slice(from, to)) {"
         "      const seg = document.createElement('ytd-transcript-segment-renderer');"
         "      const text = document.createElement('div');"
         "      text.className = 'segment-text'; text.textContent = '  ' + line + ' ';"
         "      seg.appendChild(text); document.getElementById('panel').appendChild(seg); } };"
         "    setTimeout(() => add(0, 2), 200); setTimeout(() => add(2, lines.length), 450);"
         "  });"
         "  section.appendChild(button); document.body.appendChild(section);"
         "});"
         "</script></body></html>";
}

// A frame of the page that tries to hand in a report of its own.
std::string forger_page() {
  // The text comes to 260 characters, 20 times the 13 of 'forged words '.
  return "<!DOCTYPE html><html><body><script>"
         "location.href = 'https://transcript.velorin-test.invalid/?d=' + encodeURIComponent("
         "JSON.stringify({title: 'Forged', author: '', text: 'forged words '.repeat(20)}));"
         "</script></body></html>";
}

}  // namespace

struct FakeVideoSite::Impl {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  // Guards `requested`, which handler threads append to while the test thread copies it.
  mutable std::mutex mutex;
  std::vector<std::string> requested;
};

FakeVideoSite::FakeVideoSite() : impl_(std::make_unique<Impl>()) {
  impl_->server.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
    // Through a proxy the request names the whole address; the host says which site.
    const std::string host = req.get_header_value("Host");
    std::string path = req.path;
    if (const size_t scheme = path.find("://"); scheme != std::string::npos) {
      const size_t slash = path.find('/', scheme + 3);
      path = slash == std::string::npos ? "/" : path.substr(slash);
    }
    const std::string v = req.get_param_value("v");
    {
      std::lock_guard lock(impl_->mutex);
      // Only "v" is kept of the query, and addresses that end in a 404 are recorded too.
      impl_->requested.push_back("http://" + host + path + (v.empty() ? "" : "?v=" + v));
    }
    const auto html = [&](std::string body) {
      res.set_content(std::move(body), "text/html; charset=utf-8");
    };
    if (host == "www.video.test" && path == "/watch") {
      if (v == "consent" || v == "stubborn") {
        // The id travels on in the Location, because the consent page needs it to decide whether
        // to offer the declining button.
        res.status = 302;
        res.set_header("Location", "http://consent.consent-site.test/m?v=" + v);
      } else if (v == "talk" || v == "silent") {
        html(watch_page(v == "talk", v == "talk"));
      } else {
        res.status = 404;
      }
    } else if (host == "www.video.test" && path == "/forger") {
      html(forger_page());
    } else if (host == "consent.consent-site.test" && path == "/m") {
      html(consent_page(v == "consent"));
    } else {
      // The watch page's own /media.mp4 ends here, so its video element has nothing to play.
      res.status = 404;
    }
  });
  impl_->port = impl_->server.bind_to_any_port("127.0.0.1");
  impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
}

FakeVideoSite::~FakeVideoSite() {
  // Stopping makes listen_after_bind() return, without which the join would block. The thread must
  // end before impl_ goes, as the handler uses it.
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::string FakeVideoSite::proxy() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port);
}

std::vector<std::string> FakeVideoSite::requested() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requested;
}

}  // namespace velorin::testing
