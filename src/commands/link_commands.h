#pragma once
// The menu's link row: setting a typed or pasted address as the text of the next pick, and
// offering the clipboard's address.
#include "base/json.h"
#include "base/result.h"
#include "commands/args.h"

namespace velorin {

class App;

// The recognised link, now the captured text with nothing else waiting; null otherwise.
Result<ordered_json> menu_set_link(App& app, const CommandInput& in);
// The link in the clipboard's text, or null; nothing is stored.
Result<ordered_json> clipboard_link(App& app, const CommandInput& in);

}  // namespace velorin
