#pragma once
// Commands that close or hide the calling window, open an address outside the program, and
// keep or drop the mode menu when it loses the focus right after opening.
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "commands/args.h"

namespace velorin {

class App;

// The settings and onboarding windows are destroyed; the pop-ups are hidden and keep their page.
Result<ordered_json> close_window(App& app, const CommandInput& in);

// Whether open_url hands the address on: any "https://" address, or a "mailto:" address of the
// report mailbox, alone or followed by a query. `report_mailbox` is the configured mailbox, with
// or without its "mailto:".
bool may_open_url(std::string_view url, std::string_view report_mailbox);
// Opens the address with the desktop's default handler when may_open_url allows it; drops it
// silently otherwise. Always null.
Result<ordered_json> open_url(App& app, const CommandInput& in);

// The menu lost the focus early: hidden when another program took it; otherwise (the desktop,
// a panel, no window, one of ours) brought back to the front once this call has returned.
Result<ordered_json> menu_blurred_early(App& app, const CommandInput& in);

}  // namespace velorin
