#pragma once
// Commands of the result view: catching up with the current run, cancelling it, copying and
// pasting its answer, asking for it again, and the list of modes.
#include <cstdint>
#include <optional>
#include <string>

#include "base/json.h"
#include "base/result.h"
#include "commands/args.h"

namespace velorin {

class App;

struct CancelArgs {
  uint64_t run_id = 0;
};
// copy_result's and paste_result's.
struct ResultTextArgs {
  std::string text;
};
struct RerunArgs {
  std::optional<Mode> mode;  // the run's own when none
  RunOptions options;
};

// Null before any run was announced; otherwise {"start": the run's announcement, "events": its
// buffered events as [name, payload] pairs, in the order they were sent}.
Result<ordered_json> result_ready(App& app, const CommandInput& in);

// Stops the run `runId` when it is still the latest one; does not wait for it.
Result<ordered_json> cancel(App& app, const CommandInput& in, const CancelArgs& args);

// Puts `text` on the clipboard. A clipboard that cannot be written is not reported.
Result<ordered_json> copy_result(App& app, const CommandInput& in, const ResultTextArgs& args);

// The ten modes in their fixed order, each {"id", "name", "output"}, whatever the settings say.
Result<ordered_json> list_modes(App& app, const CommandInput& in);

// Runs the latest run's input again in the result window: the given mode (or the run's own),
// exactly the given options, the run's image. Null also when no run was announced.
Result<ordered_json> rerun(App& app, const CommandInput& in, const RerunArgs& args);

// Pastes `text` into the window the input came from, on the blocking pool, and replies whether
// it was pasted. Waits for the blocking work: the runtime must be able to run that work on
// another thread while this task waits.
Result<ordered_json> paste_result(App& app, const CommandInput& in, const ResultTextArgs& args);

}  // namespace velorin
