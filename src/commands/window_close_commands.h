#pragma once
// The command that closes the calling window.
#include "base/json.h"
#include "base/result.h"
#include "commands/args.h"

namespace velorin {

class App;

// The settings and onboarding windows are destroyed; the pop-ups are hidden and keep their page.
Result<ordered_json> close_window(App& app, const CommandInput& in);

}  // namespace velorin
