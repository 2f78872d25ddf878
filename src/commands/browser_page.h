#pragma once
// The finished answer of a "browser" run, written as a page into the private result-pages
// folder and opened with the desktop's default handler.
#include <date/date.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "commands/args.h"
#include "platform/clock.h"

namespace velorin {

class App;

struct OpenInBrowserArgs {
  std::string html;
};

// "kestrix-%Y%m%d-%H%M%S.html" of a local time.
std::string result_page_name(date::local_seconds local);
// The same for a moment, in the local time zone (UTC when the zone cannot be read).
std::string result_page_name(WallTime now);

// Creates the page `name` in the folder `dir` with `html` as its bytes, readable by this user
// only. Whatever already has that name (a page, a link) is left alone and followed by nothing:
// the page then takes the name with "-2", "-3", ... before ".html". Returns the page's path.
Result<std::filesystem::path> write_result_page(const std::filesystem::path& dir,
                                                const std::string& name, std::string_view html);

// The note of a browser answer shown in the result window instead, with the failure's text.
inline constexpr const char* kBrowserFallbackNote =
    "Could not open the page in the browser \u2013 the result is in the window ({}).";

// Hides the result window, makes sure the folder exists, removes pages older than a day,
// writes `html` as a new page and opens it. Fails with the failing operation's text; the
// finished answer then shows in the result window after all, with kBrowserFallbackNote.
Result<ordered_json> open_in_browser(App& app, const CommandInput& in,
                                     const OpenInBrowserArgs& args);

}  // namespace velorin
