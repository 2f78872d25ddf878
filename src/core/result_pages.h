#pragma once
// The folder of answers written as pages for the browser, and its clean-up.
#include <filesystem>

#include "base/result.h"

namespace velorin {

class App;

// The folder of the result pages; not created here.
std::filesystem::path result_pages_dir(App& app);

// Deletes result pages ("kestrix-….html") last modified more than a day ago. Only regular files
// are deleted: links are never followed and folders are never removed. Reports nothing.
void cleanup_result_pages(App& app);

// Creates `path` (and missing folders above it) as a folder only this user can enter, or checks
// that the existing one is a real folder of this user and tightens its permissions to 0700. A
// link in its place, or a folder of another user, is refused.
Status<> ensure_private_dir(const std::filesystem::path& path);

}  // namespace velorin
