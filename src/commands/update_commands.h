#pragma once
// The pages' update commands.
#include "base/json.h"
#include "base/result.h"
#include "commands/args.h"

namespace velorin {

class App;

// {"store": packaged install, "pending": the pending update or null}; makes no request.
Result<ordered_json> update_state(App& app, const CommandInput& in);
// Checks now: the update found, or null.
Result<ordered_json> check_update(App& app, const CommandInput& in);
// Installs the newest update; null once done (on the updater route the program restarts).
Result<ordered_json> install_update(App& app, const CommandInput& in);

}  // namespace velorin
