#include "pipeline/run_task.h"

#include <fmt/format.h>

#include <algorithm>
#include <stop_token>

#include "base/text.h"
#include "core/app.h"
#include "core/app_state.h"
#include "core/mode_table.h"
#include "core/service.h"
#include "core/settings_state.h"
#include "pipeline/api_error.h"
#include "pipeline/link/fetch_link.h"
#include "pipeline/link/transcript.h"
#include "pipeline/paste_back.h"
#include "pipeline/result_relay.h"
#include "pipeline/run_errors.h"
#include "pipeline/run_events.h"
#include "pipeline/service_route.h"
#include "platform/platform.h"

namespace velorin {
namespace {

bool has(const std::vector<Adaptation>& list, Adaptation a) {
  return std::find(list.begin(), list.end(), a) != list.end();
}

struct Counters {
  SavedEstimate saved;
  std::optional<uint32_t> coffee;
  bool rate = false;
  uint64_t unreported = 0;
};

// `seen`: false when the page that was to show the answer was lost meanwhile; the answer then
// saved nobody any time.
Counters update_counters(App& app, const RunJob& job, const std::string& answer, bool seen) {
  AppState& state = app.state();
  Counters out;
  out.saved = estimate_saved(job.asked.mode, job.input(), answer);
  if (!seen) out.saved = SavedEstimate{.writing = out.saved.writing};
  (void)change_settings(state, [&](Settings& settings) {
    settings.generations += 1;
    settings.saved_seconds += out.saved.seconds;
    const bool packaged = app.platform().autostart.is_packaged();
    if (packaged && !settings.rated &&
        ((settings.rate_asked == 0 && settings.generations >= 10) ||
         (settings.rate_asked == 1 && settings.generations >= 40))) {
      settings.rate_asked += 1;
      out.rate = true;
    } else if (settings.generations >= 3 && settings.generations % 10 == 3) {
      out.coffee = settings.coffee_shown;
      settings.coffee_shown += 1;
    }
    if (settings.saved_seconds > settings.saved_anon_synced)
      out.unreported = settings.saved_seconds - settings.saved_anon_synced;
  });
  return out;
}

}  // namespace

std::string long_text_note(uint64_t total) {
  const uint64_t percent =
      total == 0 ? 100
                 : std::min<uint64_t>(std::min<uint64_t>(total, kLinkTextLimit) * 100 / total, 100);
  return fmt::format("A very long text \u2013 the answer is based on its first {} %.", percent);
}

SavedEstimate estimate_saved(Mode mode, std::string_view input, std::string_view answer) {
  SavedEstimate out;
  if (mode_info(mode).writing) {
    out.writing = true;
    out.words = count_words(answer);
    out.seconds = count_code_points(answer) * 60 / 200;
  } else {
    const uint64_t read = count_words(input), written = count_words(answer);
    out.words = read > written ? read - written : 0;
    out.seconds = out.words * 60 / 180;
  }
  return out;
}

namespace {

bool still_current(App& app, const RunJob& job, const std::stop_token& stop) {
  return !stop.stop_requested() && is_current_run(app.state().runner, job.run_id);
}

// The page behind the run's link becomes its input. False when the run ends here: it was
// cancelled or replaced meanwhile, or the page could not be read (the window says why).
bool read_link(App& app, RunJob& job, const std::stop_token& stop,
               std::vector<std::string>& notes) {
  auto content = fetch_link(app, *job.link, stop);
  if (!still_current(app, job, stop)) return false;
  if (!content) {
    send_error(app, job.run_id, "link_failed", std::string(link_error_title(content.error())),
               std::string(link_error_message(content.error())));
    return false;
  }
  LinkContent& page = *content;
  const bool video = is_youtube_url(video_site(app.config()), page.url);
  const std::string composed =
      fmt::format("{}: {}\n{}: {}\n{}\n{}", "Title", page.title, "Source", page.url,
                  video ? "(This is the transcript of a YouTube video.)\n" : "", page.text);
  job.proxy_body["text"] = composed;
  job.request.user = build_user_text(job.asked.mode, composed, job.asked.options);
  send_sources(app, job.run_id, {{page.title.empty() ? page.url : page.title, page.url}});
  if (page.truncated) notes.push_back(long_text_note(page.total));
  job.page_text = std::move(page.text);
  return true;
}

// Where the streamed answer goes: it is gathered, relayed to the window unless the run is
// answered inline, and cut when the run is cancelled or the answer grows too long.
class AnswerSink {
 public:
  AnswerSink(App& app, const RunJob& job, const std::stop_token& stop)
      : app_(app), job_(job), follow_run_(stop, CutOnStop{&cut_}) {}

  void operator()(const StreamEvent& event) {
    const bool relayed = job_.asked.place != Place::Inline;
    if (event.kind == StreamEvent::Kind::Text) {
      if (!take(event.text.size())) return;
      answer_ += event.text;
      if (relayed) send_text(app_, job_.run_id, event.text);
    } else if (event.kind == StreamEvent::Kind::Sources && relayed) {
      size_t bytes = 0;
      for (const auto& s : event.sources) bytes += s.title.size() + s.uri.size();
      if (!take(bytes)) return;
      send_sources(app_, job_.run_id, event.sources);
    }
  }

  std::stop_token cut() const { return cut_.get_token(); }
  bool too_long() const { return too_long_; }
  std::string& answer() { return answer_; }

 private:
  struct CutOnStop {
    std::stop_source* cut;
    void operator()() const { cut->request_stop(); }
  };

  bool take(size_t bytes) {
    if (!too_long_ && bytes > kMaxAnswerBytes - taken_) {
      too_long_ = true;
      cut_.request_stop();
    }
    if (too_long_) return false;
    taken_ += bytes;
    return true;
  }

  App& app_;
  const RunJob& job_;
  std::string answer_;
  std::stop_source cut_;
  const std::stop_callback<CutOnStop> follow_run_;
  size_t taken_ = 0;
  bool too_long_ = false;
};

// The request on the run's route, streamed into `into`; an answer that grew too long, or a
// blank one, is a failure.
Result<StreamOutcome, ApiError> generate(App& app, const RunJob& job, AnswerSink& into) {
  HttpClient& client = *app.state().http_client;
  const StreamSink sink = [&into](const StreamEvent& event) { into(event); };
  Result<StreamOutcome, ApiError> outcome =
      job.route == Route::Direct
          ? stream_generate(client, job.request, into.cut(), sink, app.platform().clock)
          : generate_via_service(app, client, job.proxy_body, job.saved, into.cut(), sink);
  if (into.too_long()) return fail(ApiError{ApiErrorKind::TooLong, std::string(kAnswerCutOff)});
  if (outcome && is_unicode_blank(into.answer())) return fail(ApiError{ApiErrorKind::Empty, ""});
  return outcome;
}

uint64_t milliseconds_since(const Clock& clock, SteadyTime started) {
  const auto elapsed = clock.now() - started;
  return elapsed.count() > 0
             ? static_cast<uint64_t>(
                   std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count())
             : 0;
}

// What the service changed in the request is remembered or told in a note.
void take_adaptations(App& app, const RunJob& job, const StreamOutcome& done,
                      std::vector<std::string>& notes) {
  if (has(done.adaptations, Adaptation::ThinkingDropped))
    app.state().no_thinking_models.lock()->insert(job.request.model);
  if (has(done.adaptations, Adaptation::SearchDropped))
    notes.push_back(
        "Checked without a web search (the free key does not allow search) \u2013 it may be "
        "inaccurate.");
  if (done.truncated) notes.emplace_back(kAnswerCutOff);
}

// The notes, the counters and "run:done" of an answer the user has been given.
void finish_run(App& app, const RunJob& job, const std::string& answer,
                const std::vector<std::string>& notes, uint64_t ms, uint64_t page_losses) {
  for (const std::string& note : notes) send_note(app, job.run_id, note);

  // An answer pasted inline or written as a browser page is seen whatever becomes of the result
  // window; the window's page may have been lost while the answer streamed into it.
  const bool seen =
      job.asked.place != Place::Window || app.state().result_page_losses.load() == page_losses;
  const Counters counters = update_counters(app, job, answer, seen);
  if (counters.unreported >= 60)
    sync_saved_seconds(app, std::min<uint64_t>(counters.unreported, 3600));

  send_done(
      app, job.run_id,
      RunDone{.ms = ms, .coffee = counters.coffee, .saved = counters.saved, .rate = counters.rate});
}

}  // namespace

void run_task(RunJob job) {
  App& app = *job.app;
  const Clock& clock = app.platform().clock;
  const SteadyTime started = clock.now();
  const uint64_t page_losses = app.state().result_page_losses.load();
  const std::stop_token stop = job.token.get_token();
  std::vector<std::string> notes;

  if (job.link && !read_link(app, job, stop, notes)) return;

  AnswerSink sink(app, job, stop);
  const Result<StreamOutcome, ApiError> outcome = generate(app, job, sink);
  if (!still_current(app, job, stop)) return;
  const uint64_t ms = milliseconds_since(clock, started);
  if (!outcome) {
    show_run_in_window_after_all(app, job.run_id, std::move(job.asked));
    report_run_error(app, job.run_id, outcome.error());
    return;
  }
  take_adaptations(app, job, *outcome, notes);

  // An inline answer is pasted, unless it came truncated: the window shows that one, with its
  // notes.
  if (job.asked.place == Place::Inline) {
    if (!outcome->truncated) {
      paste_inline_answer(app, InlineAnswer{job.run_id, std::move(job.asked), sink.answer(), ms});
      return;
    }
    show_run_in_window_after_all(app, job.run_id, job.asked);
    send_text(app, job.run_id, sink.answer());
  }
  finish_run(app, job, sink.answer(), notes, ms, page_losses);
}

}  // namespace velorin
