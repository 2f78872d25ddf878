#pragma once
// The settings record for the pages, and storing an edited copy from the settings view.
#include "base/json.h"
#include "base/result.h"
#include "commands/args.h"
#include "core/settings.h"

namespace velorin {

class App;

struct SaveSettingsArgs {
  Settings settings;  // the page's record; keys it left out have the default values
};

// The shared record as one object, keys in the record's order.
Result<ordered_json> get_settings(App& app, const CommandInput& in);

// Stores the page's record (counters, the install identifier and the rating state stay as
// stored; onboarding never goes back to unfinished), applies start at login, registers the
// hotkeys again and replies with the ones that failed as [hotkey, message] pairs.
Result<ordered_json> save_settings(App& app, const CommandInput& in, const SaveSettingsArgs& args);

}  // namespace velorin
