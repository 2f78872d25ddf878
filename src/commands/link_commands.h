#pragma once
// Links: opening an address outside the program, and the menu's link row (setting a typed or
// pasted address as the text of the next pick, offering the clipboard's address).
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "commands/args.h"

namespace velorin {

class App;

// open_url's and menu_set_link's.
struct UrlArgs {
  std::string url;
};

// Whether open_url hands the address on: any "https://" address, or a "mailto:" address of the
// report mailbox, alone or followed by a query. `report_mailbox` is the configured mailbox, with
// or without its "mailto:".
bool may_open_url(std::string_view url, std::string_view report_mailbox);
// Opens the address with the desktop's default handler when may_open_url allows it; drops it
// silently otherwise. Always null.
Result<ordered_json> open_url(App& app, const CommandInput& in, const UrlArgs& args);

// The recognised link, now the captured text with nothing else waiting; null otherwise.
Result<ordered_json> menu_set_link(App& app, const CommandInput& in, const UrlArgs& args);
// The link in the clipboard's text, or null; nothing is stored.
Result<ordered_json> clipboard_link(App& app, const CommandInput& in);

}  // namespace velorin
