#pragma once
// Commands that close or hide a window: the calling window's close, and keeping or dropping the
// mode menu when it loses the focus right after opening.
#include "base/json.h"
#include "base/result.h"
#include "commands/args.h"

namespace velorin {

class App;

// The settings and onboarding windows are destroyed; the pop-ups are hidden and keep their page.
Result<ordered_json> close_window(App& app, const CommandInput& in);

// The menu lost the focus early: hidden when another program took it; otherwise (the desktop,
// a panel, no window, one of ours) brought back to the front once this call has returned.
Result<ordered_json> menu_blurred_early(App& app, const CommandInput& in);

}  // namespace velorin
