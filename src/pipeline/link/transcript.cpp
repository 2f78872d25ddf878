/*
 * Reads a video's transcript through a hidden window and a one-shot channel. fetch_transcript
 * makes a nonce, gives it to both the injected script and the navigation handler, opens the window
 * and sleeps until the channel closes, the time limit passes or a stop comes. The script reports
 * by navigating to the reserved host; the handler checks the nonce, passes the report on and
 * blocks that navigation. The window is destroyed before the report is parsed, so the outcome is
 * judged with the page already gone.
 */
#include "pipeline/link/transcript.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stop_token>

#include "base/embedded.h"
#include "base/json.h"
#include "base/text.h"
#include "base/url.h"

namespace velorin {
namespace {

// Every transcript window gets the next number: labels are never used twice in a process.
std::atomic<uint64_t> transcript_window_counter{0};

// The character before the suffix must be a dot: "m.youtube.com" is under "youtube.com", but
// "notyoutube.com" is not.
bool is_or_under(std::string_view host, std::string_view domain) {
  if (host == domain) return true;
  return host.size() > domain.size() + 1 && host.ends_with(domain) &&
         host[host.size() - domain.size() - 1] == '.';
}

std::string_view strip_prefixes(std::string_view host, std::string_view prefix) {
  while (host.starts_with(prefix)) host.remove_prefix(prefix.size());
  return host;
}

// The one-shot channel between a window's navigation handler and the waiting fetch.
struct Channel {
  std::mutex mutex;
  std::optional<std::string> value;
  bool closed = false;  // the sending end is gone
  // A requested stop stays requested, so a wake that lands between the waiter's check and its
  // sleep is not lost.
  std::stop_source wake;
};

// Closes the channel when it is destroyed, so a waiter learns that no report can come any more.
// Moving from it leaves a null channel, which makes the old object's destructor do nothing.
class Sender {
 public:
  explicit Sender(std::shared_ptr<Channel> channel) : channel_(std::move(channel)) {}
  Sender(Sender&&) = default;
  Sender& operator=(Sender&&) = default;
  ~Sender() { close(); }

  void send(std::string value) {
    if (!channel_) return;
    {
      std::lock_guard lock(channel_->mutex);
      channel_->value = std::move(value);
    }
    close();
  }

 private:
  void close() {
    if (!channel_) return;
    {
      std::lock_guard lock(channel_->mutex);
      // Set before the wake, so that the woken waiter finds the channel closed.
      channel_->closed = true;
    }
    channel_->wake.request_stop();
    channel_.reset();
  }
  std::shared_ptr<Channel> channel_;
};

// Gives 32 hex digits for 16 random bytes, high half first: 0xA7 becomes "a7".
std::string random_nonce(Random& random) {
  uint8_t bytes[16];
  random.fill(bytes, sizeof bytes);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

// The report's text normalised: pieces between runs of white space, joined by single spaces.
std::string normalise_space(std::string_view text) {
  std::string out;
  bool pending_space = false;
  for (size_t i = 0; i < text.size();) {
    const size_t start = i;
    char32_t c = 0xFFFD;
    if (!next_code_point(text, i, c)) ++i;
    if (is_unicode_space(c)) {
      // Only noted here and written before the next visible character, so no space leads or
      // trails: "  a \n b " becomes "a b".
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out.push_back(' ');
    pending_space = false;
    out.append(text.substr(start, i - start));
  }
  return out;
}

}  // namespace

// Holds the window's nonce and the sending end, which leaves it with the first valid report.
// `mutex_` guards `sender_` alone; the other fields are const.
class TranscriptNavigation {
 public:
  TranscriptNavigation(VideoSite site, std::string nonce, Sender sender)
      : site_(std::move(site)), nonce_(std::move(nonce)), sender_(std::move(sender)) {}

  bool decide(std::string_view address);

 private:
  bool carries_nonce(const std::string& data) const;

  const VideoSite site_;
  const std::string nonce_;
  std::mutex mutex_;
  std::optional<Sender> sender_;
};

// Malformed JSON, a value that is not an object and a nonce that is not a string all count as no
// match.
bool TranscriptNavigation::carries_nonce(const std::string& data) const {
  const auto parsed = parse_json_bounded(data);
  if (!parsed || !parsed->is_object()) return false;
  const json& report = *parsed;
  const auto nonce = report.find("nonce");
  return nonce != report.end() && nonce->is_string() && nonce->get<std::string>() == nonce_;
}

// True lets the address load. A navigation to the report host is blocked whether or not its report
// is accepted, so that address is never loaded.
bool TranscriptNavigation::decide(std::string_view address) {
  const auto parsed = url::parse(address);
  if (!parsed) return false;
  if (parsed->has_host() && parsed->host() == site_.report_host) {
    std::string data;
    for (auto& [name, value] : url::parse_form_urlencoded(parsed->query().value_or(""))) {
      // The first "d" parameter counts; later ones are ignored.
      if (name == "d") {
        data = std::move(value);
        break;
      }
    }
    // Frames of the page see navigations too; only the window's own script knows the nonce.
    if (!carries_nonce(data)) return false;
    // The sender is taken out under the lock and used outside it. A second report with the right
    // nonce finds none left and is dropped.
    std::optional<Sender> sender;
    {
      std::lock_guard lock(mutex_);
      sender.swap(sender_);
    }
    if (sender) sender->send(std::move(data));
    return false;
  }
  // Covers pages such as about:blank, which have no host to compare.
  if (parsed->scheme() == "about") return true;
  if (parsed->scheme() != site_.scheme || !parsed->has_host()) return false;
  const std::string& host = parsed->host();
  // The consent domain is let through because the site may show its consent page before the video.
  return is_or_under(host, site_.main_domain) || is_or_under(host, site_.short_domain) ||
         is_or_under(host, site_.consent_domain);
}

bool on_transcript_navigation(TranscriptNavigation& handler, std::string_view address) {
  return handler.decide(address);
}

// The values are matched by position and are all strings, so a swapped pair would still compile:
// keep the order of VideoSite's fields.
VideoSite video_site(const Config& config) {
  return VideoSite{config.video_scheme,       config.video_domain,   config.video_music_domain,
                   config.video_short_domain, config.consent_domain, config.transcript_report_host};
}

bool is_youtube_url(const VideoSite& site, std::string_view link) {
  const auto parsed = url::parse(link);
  if (!parsed || !parsed->has_host()) return false;
  const std::string host =
      ascii_lower(strip_prefixes(strip_prefixes(parsed->host(), "www."), "m."));
  return host == site.main_domain || host == site.music_domain || host == site.short_domain ||
         (host.size() > site.main_domain.size() && host.ends_with("." + site.main_domain));
}

// Missing texts stay empty, while one of the wrong type rejects the whole report.
std::optional<TranscriptReport> read_transcript_report(std::string_view json_text) {
  std::set<std::string> keys;
  bool duplicate = false;
  bool too_deep = false;
  const json value = json::parse(
      json_text,
      [&](int depth, json::parse_event_t event, json& parsed) {
        if (starts_too_deep(depth, event, too_deep)) return false;
        // Depth 1 is the report's own keys. A repeated key rejects the report even if its name is
        // otherwise ignored; repeats inside nested values are not looked at.
        if (depth == 1 && event == json::parse_event_t::key &&
            !keys.insert(parsed.get<std::string>()).second)
          duplicate = true;
        return true;
      },
      false);
  if (duplicate || too_deep || value.is_discarded() || !value.is_object()) return std::nullopt;
  TranscriptReport report;
  for (auto [key, field] : {std::pair{"title", &report.title}, std::pair{"author", &report.author},
                            std::pair{"text", &report.text}}) {
    const auto it = value.find(key);
    if (it == value.end()) continue;
    if (!it->is_string()) return std::nullopt;
    *field = it->get<std::string>();
  }
  // A null "error" means the same as none at all.
  if (const auto it = value.find("error"); it != value.end() && !it->is_null()) {
    if (!it->is_string()) return std::nullopt;
    report.error = it->get<std::string>();
  }
  return report;
}

// The placeholders include their quotes because the JSON text put in their place brings its own,
// and its escaping keeps each value one string literal in the script.
std::string transcript_script(const VideoSite& site, std::string_view nonce) {
  std::string script(embedded_file("pipeline/data/transcript_script.js").value_or(""));
  replace_all(script, "\"@REPORT_HOST@\"", dump_compact(json(site.report_host)));
  replace_all(script, "\"@NONCE@\"", dump_compact(json(std::string(nonce))));
  replace_all(script, "\"@VIDEO_DOMAIN@\"", dump_compact(json(site.main_domain)));
  return script;
}

Result<LinkContent, LinkError> fetch_transcript(const TranscriptDeps& deps, std::string link,
                                                std::stop_token stop) {
  auto channel = std::make_shared<Channel>();
  const std::string nonce = random_nonce(deps.random);
  auto handler = std::make_shared<TranscriptNavigation>(deps.site, nonce, Sender(channel));

  TranscriptWindowSpec spec;
  spec.label = "yt-" + std::to_string(transcript_window_counter.fetch_add(1));
  spec.title = std::string(kTranscriptWindowTitle);
  spec.url = link;
  spec.width = 1280;
  spec.height = 900;
  spec.script = transcript_script(deps.site, nonce);
  spec.on_navigation = [handler](const std::string& address) {
    return on_transcript_navigation(*handler, address);
  };
  handler.reset();  // the window holds the handler, and with it the sending end
  // Copied before `spec` is moved away, since the label is needed to destroy the window.
  const std::string label = spec.label;
  if (!deps.windows.create(std::move(spec))) return fail(LinkError::VideoFailed);

  const SteadyTime deadline = deps.clock.now() + kTranscriptTimeLimit;
  std::optional<std::string> text;
  // Turns the caller's stop into a wake of the sleep below. If the stop was already requested,
  // this runs at once and the loop ends on its first check.
  std::stop_callback wake(stop, [&channel] { channel->wake.request_stop(); });
  for (;;) {
    if (stop.stop_requested()) break;
    {
      std::lock_guard lock(channel->mutex);
      // Looked at before the deadline, so a report that is already there when time runs out still
      // counts.
      if (channel->closed) {
        text = std::move(channel->value);
        break;
      }
    }
    const SteadyTime now = deps.clock.now();
    if (now >= deadline) break;
    deps.clock.sleep_for(deadline - now, channel->wake.get_token());
  }
  (void)deps.windows.destroy(label);
  // Reached without a text after a stop, the time limit or a handler that went away unused.
  if (!text) return fail(LinkError::VideoFailed);

  const auto report = read_transcript_report(*text);
  if (!report) return fail(LinkError::VideoFailed);
  // The script's "none" stands for a video without a transcript; any other error is a failure to
  // read it.
  if (report->error)
    return fail(*report->error == "none" ? LinkError::NoTranscript : LinkError::VideoFailed);
  std::string transcript = normalise_space(report->text);
  // Counted after the white space is normalised, so padding cannot lift a near-empty transcript
  // over the minimum.
  if (count_code_points(transcript) < kMinTranscriptChars) return fail(LinkError::NoTranscript);
  // "Talk" by "Ann" becomes "Talk (Ann)"; without an author the title stands alone.
  std::string title =
      report->author.empty() ? report->title : report->title + " (" + report->author + ")";
  return make_link_content(std::move(link), std::move(title), std::move(transcript));
}

}  // namespace velorin
