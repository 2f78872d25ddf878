#pragma once
// The folder of answers written as pages for the browser, and its clean-up.
#include <filesystem>
#include <string_view>

#include "base/result.h"
#include "platform/files.h"

namespace velorin {

class App;

// A result page's name begins and ends with these; the clean-up deletes only such names, so
// the pages are named with them.
inline constexpr std::string_view kResultPagePrefix = "kestrix-";
inline constexpr std::string_view kResultPageSuffix = ".html";

// The folder of the result pages; not created here.
std::filesystem::path result_pages_dir(App& app);

// Deletes result pages ("kestrix-….html") last modified more than a day ago. Only regular files
// are deleted: links are never followed and folders are never removed. Reports nothing.
void cleanup_result_pages(App& app);

// ensure_private_dir() (platform/files.h) makes the folder before a page is written.

}  // namespace velorin
