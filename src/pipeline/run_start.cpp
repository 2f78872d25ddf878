/*
 * Builds a RunJob from a request and hands it to a background task. start_run calls prepare_run,
 * which settles the translation direction, opens the run, picks where the answer appears, reads
 * the API key and fills two alternative requests: a JSON body for the service and a GeminiRequest
 * for the direct API. The text helpers feed the second. Order matters: the direction must be
 * settled before the options are copied into either request, and the place before the window is
 * told of the run. When prepare_run returns nothing, the run has already ended with an error.
 */
#include "pipeline/run_start.h"
#include "pipeline/link/detect_link.h"

#include <date/tz.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>

#include "base/executor.h"
#include "base/text.h"
#include "core/app.h"
#include "core/app_state.h"
#include "core/credentials.h"
#include "core/settings_state.h"
#include "core/windows.h"
#include "pipeline/result_relay.h"
#include "pipeline/run_errors.h"
#include "pipeline/run_events.h"
#include "pipeline/run_task.h"
#include "platform/platform.h"

namespace velorin {
namespace {

constexpr std::array<std::string_view, 10> kTranslationTargets = {"en", "es", "fr", "de", "it",
                                                                  "pt", "pl", "uk", "zh", "lt"};
// Indexed by weekday::c_encoding(), which counts Sunday as 0, so Sunday must stay first.
constexpr std::array<std::string_view, 7> kWeekdays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};

bool is_translation_target(std::string_view code) {
  return std::find(kTranslationTargets.begin(), kTranslationTargets.end(), code) !=
         kTranslationTargets.end();
}

// The calendar day in the machine's time zone: at UTC+2, 23:30 UTC on 1 May is already 2 May. Both
// date strings go through here, so they fall back to UTC together.
date::local_days local_day(WallTime now) {
  try {
    const auto local = date::current_zone()->to_local(now);
    return date::floor<date::days>(local);
  } catch (const std::exception&) {
    // Without a time-zone database the date is taken in UTC.
    return date::local_days{date::floor<date::days>(now).time_since_epoch()};
  }
}

// For "vertimas": a known target language is remembered; anything else takes the remembered one.
void settle_direction(AppState& state, RunOptions& options) {
  // A missing direction, or one outside kTranslationTargets such as "auto", goes to the else
  // branch and is overwritten with the stored one.
  if (options.direction && is_translation_target(*options.direction)) {
    (void)change_settings(state, [&](Settings& settings) {
      if (settings.translate_to == *options.direction) return false;
      settings.translate_to = *options.direction;
      return true;
    });
  } else {
    options.direction = state.settings.lock()->translate_to;
  }
}

}  // namespace

std::string local_date(WallTime now) {
  const date::year_month_day ymd{local_day(now)};
  // Zero padding keeps the width fixed: 7 March 2025 gives 2025-03-07.
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
}

std::string local_date_and_weekday(WallTime now) {
  const date::weekday weekday{local_day(now)};
  return fmt::format("{} ({})", local_date(now), kWeekdays[weekday.c_encoding()]);
}

// The placeholders are filled in before the rules are appended, so a {{LANG}} or {{TODAY}} inside
// suggest_rule() or reply_notes_rule() would stay as written.
std::string build_system_text(Mode mode, std::string base, AnswerLanguage language, WallTime now) {
  replace_all(base, "{{LANG}}", lang_sentence(language));
  replace_all(base, "{{TODAY}}", local_date_and_weekday(now));
  std::string text = base;
  text += '\n';
  text += suggest_rule();
  if (mode == Mode::Reply) {
    text += '\n';
    text += reply_notes_rule();
  }
  return text;
}

std::string build_user_text(Mode mode, const std::string& text, const RunOptions& options) {
  std::string head;
  switch (mode) {
    case Mode::Reply:
      head += fmt::format("Tone: {}\n", options.tone.value_or("mandagus"));
      break;
    case Mode::Rewrite:
      head += fmt::format("Style: {}\n", options.style.value_or("aiskiau"));
      break;
    case Mode::Translate: {
      const std::string direction = options.direction.value_or("auto");
      head += fmt::format("Direction: {}\n", direction);
      // "lt" gives "Direction: lt" and "Otherwise: en"; "en" gives "Otherwise: same"; "auto" gets
      // no second line.
      if (direction != "auto")
        head += fmt::format("Otherwise: {}\n", direction == "en" ? "same" : "en");
      break;
    }
    default:
      break;
  }
  // `previous` and `shorter` are tested separately, so options that carry both put both
  // instructions in the prompt, in this order.
  if (options.previous)
    head += fmt::format(
        "The reader did not understand this previous explanation. Explain it again even more "
        "simply, in shorter sentences, with a different everyday example:\n{}\n",
        *options.previous);
  if (options.shorter)
    head += fmt::format(
        "Make this previous answer even shorter: about half as long, only the most important "
        "points, same format and language:\n{}\n",
        *options.shorter);
  if (options.context) head += fmt::format("Analysis of the e-mail:\n{}\n", *options.context);
  // The image is not passed in, so empty text alone selects this wording; a caller with empty text
  // has to attach one.
  if (text.empty())
    return head + "Text: in the attached image (a screenshot). Read it from the image first.";
  return head + "Text:\n" + text;
}

std::optional<RunJob> prepare_run(App& app, RunRequest asked) {
  AppState& state = app.state();
  const WallTime now = app.platform().clock.wall_now();

  // 1. The translation direction.
  if (asked.mode == Mode::Translate) settle_direction(state, asked.options);

  // 2. The run itself.
  RunTicket ticket = begin_run(state.runner);
  // Taken after settle_direction, and used for every setting read below, so a change made
  // meanwhile cannot mix old and new values in one job.
  const Settings settings = settings_snapshot(state);
  const ModeInfo& info = mode_info(asked.mode);

  // 3. Where the answer goes.
  if (asked.place == Place::Inline && info.output == Output::Plain) {
    // An inline run is not announced. If it fails later, run_task calls
    // show_run_in_window_after_all before reporting the error.
    if (clear_current_run(app)) hide_window(app, WindowId::Result);
  } else if (asked.place == Place::Browser && info.output == Output::Markdown) {
    emit_run_start(app, ticket.run_id, asked);
  } else {
    // Pairs that the mode's output does not allow end up here, such as Inline with Markdown. The
    // place is rewritten before the event is sent because emit_run_start receives `asked`, and
    // run_task later decides by the same field.
    asked.place = Place::Window;
    emit_run_start(app, ticket.run_id, asked);
    present_result_window(app);
  }

  // 4. A text that is one web address is read by the run task, for the reading modes only.
  std::optional<std::string> link;
  // This tests the settled place, so a run that asked for Inline but was moved to the window can
  // still have its link read.
  if (info.reads_links && asked.place != Place::Inline && !asked.image)
    link = detect_link(asked.text);

  // 5. Route and key.
  // A keyring that did not answer is no missing key: going on would send the run without the
  // user's key. The run ends here and says why.
  const CredentialRead stored = app.platform().credentials.read(std::string(kApiKeyTarget));
  // Only an error that is also a timeout stops the run. After any other outcome without a value
  // the key is left empty, and route_for then picks Service.
  if (stored.status == CredentialRead::Status::Error && stored.timed_out) {
    show_run_in_window_after_all(app, ticket.run_id, std::move(asked));
    send_error(app, ticket.run_id, "keyring", kKeyringSilentTitle, kKeyringSilentMessage);
    return std::nullopt;
  }
  std::string api_key = read_credential_value(stored).value_or("");
  const Route route = route_for(api_key);

  // 6. The service's body.
  const uint64_t saved =
      settings.saved_synced > settings.saved_seconds
          ? 0
          : std::min<uint64_t>(settings.saved_seconds - settings.saved_synced, 86400);
  // Both request forms are filled whatever the route is. run_task sends one of them, and read_link
  // puts a linked page's text into both.
  json proxy_body = json::object();
  proxy_body["installId"] = settings.install_id;
  proxy_body["mode"] = mode_id(asked.mode);
  proxy_body["text"] = asked.text;
  proxy_body["options"] = json(run_options_json(asked.options));
  proxy_body["lang"] = answer_language_id(settings.answer_language);
  // A copy, because the image itself is moved out of `asked` into the direct request further down.
  proxy_body["image"] = asked.image ? json(*asked.image) : json(nullptr);
  proxy_body["suggest"] = true;
  // The seconds not yet reported: 500 saved and 380 synced give 120. A synced count above the
  // saved one gives 0 instead of wrapping the unsigned subtraction, and one report carries at most
  // 86400.
  proxy_body["saved"] = saved;
  proxy_body["replyNotes"] = true;
  proxy_body["today"] = local_date(now);

  // 7, 8, 9. The request.
  GeminiRequest request;
  request.api_base = app.config().gemini_api_base;
  request.api_key = std::move(api_key);
  request.model = kRunModel;
  // take_adaptations in the run task adds a model to this set when thinking had to be dropped, so
  // later runs leave it off from the start.
  request.thinking = state.no_thinking_models.lock()->count(kRunModel) == 0;
  std::string base =
      app.prompt_overrides().find(asked.mode).value_or(std::string(run_prompt(info)));
  request.system = build_system_text(asked.mode, std::move(base), settings.answer_language, now);
  request.user = build_user_text(asked.mode, asked.text, asked.options);
  request.image = std::exchange(asked.image, std::nullopt);
  request.json = info.output == Output::Json;
  request.search = info.search;

  RunJob job;
  job.app = &app;
  job.run_id = ticket.run_id;
  job.token = std::move(ticket.token);
  job.request = std::move(request);
  // `asked` is given away only here, after both requests have been built from it.
  job.asked = std::move(asked);
  job.link = std::move(link);
  job.proxy_body = std::move(proxy_body);
  job.saved = saved;
  job.route = route;
  return job;
}

void start_run(App& app, RunRequest asked) {
  std::optional<RunJob> job = prepare_run(app, std::move(asked));
  if (!job) return;
  // The run task owns the job from here on.
  auto owned = std::make_shared<RunJob>(std::move(*job));
  // The lambda shares the job and moves it out only when it runs, so after a refused spawn `owned`
  // still holds all of it.
  if (app.executor().spawn([owned] { run_task(std::move(*owned)); })) return;
  // No task could take the run (the program is ending, or the system gave no thread), so the
  // job is still whole here: the run ends with an error the result window shows, as a run that
  // failed does.
  RunJob& refused = *owned;
  show_run_in_window_after_all(app, refused.run_id, std::move(refused.asked));
  report_run_error(app, refused.run_id,
                   ApiError{ApiErrorKind::Other, "the run could not be started"});
}

}  // namespace velorin
