#pragma once
// Everything a run shows reaches the result window through here. The announcement of the latest
// run and its events are kept, so a result view that loads late can replay the run.
#include <cstdint>
#include <optional>
#include <string>

#include "base/json.h"
#include "core/run_types.h"

namespace velorin {

class App;

// "run:start"'s payload: the record's members in their declared order, compact.
ordered_json run_start_json(const RunStart& run);
ordered_json run_options_json(const RunOptions& options);

// Records the run as current, empties the event buffer and sends "run:start".
RunStart emit_run_start(App& app, uint64_t run_id, RunRequest run);
// The most text the replay of one run holds: twice the longest answer a run takes. Past it, only
// the run's last event ("run:done" or "run:error") is still kept, so a replay shows how it ended.
inline constexpr size_t kMaxReplayTextBytes = size_t{32} << 20;

// From any thread: on the main loop, buffers the event when `run_id` is the current run's and
// sends it to the result window, in one step. The run's events are sent through run_events.h,
// which fills in the payloads.
void emit_to_result(App& app, uint64_t run_id, const std::string& event, json payload);
// Forgets the current run (an inline run shows nothing); events are no longer buffered until
// the next announcement. Returns whether a run was recorded.
bool clear_current_run(App& app);

// Shows the result window now (placed at the pointer when it was hidden) and brings it
// forward. Main thread only. False when the window could not be created.
bool show_result_window(App& app);
// From any thread: posts show_result_window to the main loop and returns at once.
void present_result_window(App& app);
// The end of a run answered inline or in the browser (`run.place`), shown in the result window
// after all (the run failed, an inline answer was cut off or could not be pasted, or a browser
// answer did not reach the browser): an inline run, which was
// never announced, is announced as a window run without its image, and the window is shown for
// both. A window run's window shows already.
void show_run_in_window_after_all(App& app, uint64_t run_id, RunRequest run);

// A browser run's finished answer that did not reach the browser: the result window shows it
// after all, with `note` saying why. Nothing when the latest run is no finished browser run (a
// newer run has the window by then). True when the window was asked to show.
bool show_browser_answer_in_window(App& app, const std::string& note);

// A capture that found no text: a small error run of its own.
void report_no_text(App& app, Mode mode, const std::string& title, const std::string& message);

}  // namespace velorin
