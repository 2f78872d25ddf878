#include "pipeline/result_relay.h"

#include <algorithm>

#include "core/app.h"
#include "core/app_state.h"
#include "core/focus.h"
#include "core/mode_table.h"
#include "core/windows.h"
#include "pipeline/run_events.h"
#include "platform/platform.h"

namespace velorin {
namespace {

ordered_json optional_text(const std::optional<std::string>& text) {
  return text ? ordered_json(*text) : ordered_json(nullptr);
}

// The bytes of the texts in a payload: a "run:text" counts its chunk, as the answer cap counts
// it, so the replay holds every answer a run takes, in however many pieces it came. Keys and
// numbers (the run id among them) count nothing.
size_t text_bytes(const json& value) {
  switch (value.type()) {
    case json::value_t::string:
      return value.get_ref<const std::string&>().size();
    case json::value_t::array:
    case json::value_t::object: {
      size_t n = 0;
      for (const json& item : value) n += text_bytes(item);
      return n;
    }
    default:
      return 0;
  }
}

bool ends_run(std::string_view event) {
  return event == "run:done" || event == "run:error";
}

void send_to_result(App& app, std::string event, ordered_json payload) {
  app.platform().main_loop.post([&app, event = std::move(event), payload = std::move(payload)] {
    (void)ProgramWindows(app).emit(WindowId::Result, event, payload);
  });
}

}  // namespace

ordered_json run_options_json(const RunOptions& o) {
  ordered_json out = ordered_json::object();
  out["tone"] = optional_text(o.tone);
  out["style"] = optional_text(o.style);
  out["direction"] = optional_text(o.direction);
  out["context"] = optional_text(o.context);
  out["previous"] = optional_text(o.previous);
  out["shorter"] = optional_text(o.shorter);
  return out;
}

ordered_json run_start_json(const RunStart& run) {
  ordered_json out = ordered_json::object();
  out["runId"] = run.run_id;
  out["mode"] = mode_id(run.asked.mode);
  out["name"] = run.name;
  out["hotkey"] = optional_text(run.hotkey);
  out["original"] = run.asked.text;
  out["output"] = output_id(run.output);
  out["options"] = run_options_json(run.asked.options);
  out["place"] = place_id(run.asked.place);
  return out;
}

RunStart emit_run_start(App& app, uint64_t run_id, RunRequest asked) {
  AppState& state = app.state();
  const ModeInfo& info = mode_info(asked.mode);
  const Settings settings = settings_snapshot(state);
  RunStart run;
  run.run_id = run_id;
  run.name = std::string(info.name_en);
  if (auto entry = settings.modes.find(asked.mode); entry != settings.modes.end())
    run.hotkey = entry->second.hotkey;
  run.output = info.output;
  run.asked = std::move(asked);

  state.current_run.set(run);
  state.result_events.set(ResultBuffer{run_id, {}});
  send_to_result(app, "run:start", run_start_json(run));
  return run;
}

void emit_to_result(App& app, uint64_t run_id, const std::string& event, json payload) {
  // Kept and sent in one step on the main thread, where a new page is handed the replay: every
  // event in a replay has been sent before it, and every later one is sent after it, so a page
  // gets each event once, whichever way.
  app.platform().main_loop.post([&app, run_id, event, payload = std::move(payload)]() mutable {
    {
      // The buffer knows its run: checking and appending under one lock keeps an older run's
      // event out of a newer run's buffer.
      auto buffer = app.state().result_events.lock();
      if (buffer->run_id != 0 && buffer->run_id == run_id) {
        const size_t bytes = text_bytes(payload);
        const bool fits = buffer->text_bytes <= kMaxReplayTextBytes &&
                          bytes <= kMaxReplayTextBytes - buffer->text_bytes;
        if (fits || ends_run(event)) {
          buffer->events.push_back({event, payload});
          buffer->text_bytes += bytes;
        }
      }
    }
    (void)ProgramWindows(app).emit(WindowId::Result, event, ordered_json(std::move(payload)));
  });
}

bool clear_current_run(App& app) {
  AppState& state = app.state();
  const bool had_run = state.current_run.take().has_value();
  state.result_events.lock()->run_id = 0;
  return had_run;
}

bool show_result_window(App& app) {
  if (!ensure_window(app, WindowId::Result)) return false;
  if (!ProgramWindows(app).is_shown(WindowId::Result)) place_at_cursor(app, WindowId::Result);
  focus_window(app, WindowId::Result);
  return true;
}

void present_result_window(App& app) {
  app.platform().main_loop.post([&app] { (void)show_result_window(app); });
}

void show_run_in_window_after_all(App& app, uint64_t run_id, RunRequest run) {
  if (run.place == Place::Window) return;
  if (run.place == Place::Inline) {
    run.place = Place::Window;
    run.image = std::nullopt;
    emit_run_start(app, run_id, std::move(run));
  }
  present_result_window(app);
}

bool show_browser_answer_in_window(App& app, const std::string& note) {
  std::optional<RunStart> run = app.state().current_run.copy();
  if (!run || run->asked.place != Place::Browser) return false;
  {
    // Only a finished answer goes to the browser; a browser run still streaming is a newer one.
    auto buffer = app.state().result_events.lock();
    if (buffer->run_id != run->run_id ||
        std::none_of(buffer->events.rbegin(), buffer->events.rend(),
                     [](const BufferedEvent& e) { return e.name == "run:done"; }))
      return false;
  }
  show_run_in_window_after_all(app, run->run_id, std::move(run->asked));
  send_note(app, run->run_id, note);
  return true;
}

void report_no_text(App& app, Mode mode, const std::string& title, const std::string& message) {
  const RunTicket ticket = begin_run(app.state().runner);
  emit_run_start(app, ticket.run_id, RunRequest{.mode = mode, .place = Place::Window});
  send_error(app, ticket.run_id, "nothing_selected", title, message);
  present_result_window(app);
}

}  // namespace velorin
