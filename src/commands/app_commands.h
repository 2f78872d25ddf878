#pragma once
// Commands about the program itself: its version, and rating it.
#include "base/json.h"
#include "base/result.h"
#include "commands/args.h"

namespace velorin {

class App;

// The program's version, as its description gives it.
Result<ordered_json> app_version(App& app, const CommandInput& in);

// Records that the user went to rate the app and, on a packaged install, opens the store's
// rate-and-review dialog.
Result<ordered_json> rate_app(App& app, const CommandInput& in);

}  // namespace velorin
