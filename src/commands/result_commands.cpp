#include "commands/result_commands.h"

#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "base/executor.h"
#include "core/app.h"
#include "core/app_state.h"
#include "core/mode_table.h"
#include "core/runner.h"
#include "pipeline/capture.h"
#include "pipeline/paste_back.h"
#include "pipeline/result_relay.h"
#include "pipeline/run_start.h"

namespace velorin {

Result<ordered_json> result_ready(App& app, const CommandInput&) {
  AppState& state = app.state();
  // One lock after the other, each only for the copy.
  const std::optional<RunStart> run = state.current_run.copy();
  if (!run) return ordered_json(nullptr);
  const ResultBuffer buffer = state.result_events.copy();

  ordered_json events = ordered_json::array();
  // The buffer may still hold an older run's events for a moment while a new run is announced;
  // those are never handed out under the new run's announcement.
  if (buffer.run_id == run->run_id)
    for (const BufferedEvent& event : buffer.events)
      events.push_back(ordered_json::array({event.name, ordered_json(event.payload)}));

  ordered_json reply = ordered_json::object();
  reply["start"] = run_start_json(*run);
  reply["events"] = std::move(events);
  return reply;
}

Result<ordered_json> cancel(App& app, const CommandInput&, const CancelArgs& args) {
  cancel_run(app.state().runner, args.run_id);
  return ordered_json(nullptr);
}

Result<ordered_json> copy_result(App& app, const CommandInput&, const ResultTextArgs& args) {
  (void)set_clipboard_text(app, args.text);
  return ordered_json(nullptr);
}

Result<ordered_json> list_modes(App&, const CommandInput&) {
  ordered_json modes = ordered_json::array();
  for (const ModeInfo& info : kModeTable) {
    ordered_json entry = ordered_json::object();
    entry["id"] = info.id;
    entry["name"] = info.name_en;
    entry["output"] = output_id(info.output);
    // The settings view shows such a mode on the row of the one named.
    if (info.shares_row_with) entry["sharesRowWith"] = mode_id(*info.shares_row_with);
    modes.push_back(std::move(entry));
  }
  return modes;
}

Result<ordered_json> rerun(App& app, const CommandInput&, const RerunArgs& args) {
  // Copied and released before start_run, which records the new run under the same lock.
  std::optional<RunStart> run = app.state().current_run.copy();
  if (!run) return ordered_json(nullptr);
  RunRequest again = std::move(run->asked);
  if (args.mode) again.mode = *args.mode;
  again.options = args.options;
  again.place = Place::Window;
  start_run(app, std::move(again));
  return ordered_json(nullptr);
}

Result<ordered_json> paste_result(App& app, const CommandInput&, const ResultTextArgs& args) {
  auto done = std::make_shared<std::promise<bool>>();
  std::future<bool> pasted = done->get_future();
  try {
    app.executor().spawn_blocking([&app, done, text = args.text] {
      bool result = false;
      try {
        result = paste_result_into_target(app, text);
      } catch (...) {
        // Work that ended abnormally pasted nothing the caller can count on.
      }
      done->set_value(result);
    });
  } catch (const std::exception&) {
    return ordered_json(false);  // the work never started
  }
  try {
    return ordered_json(pasted.get());
  } catch (const std::future_error&) {
    return ordered_json(false);  // the work was dropped without running
  }
}

}  // namespace velorin
