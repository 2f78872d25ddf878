#include "core/result_pages.h"

#include <chrono>
#include <string_view>

#include "base/text.h"
#include "core/app.h"
#include "platform/files.h"
#include "platform/platform.h"

namespace velorin {
namespace {

constexpr auto kPageLifetime = std::chrono::hours(24);

bool is_result_page_name(std::string_view name) {
  return name.starts_with(kResultPagePrefix) && name.ends_with(kResultPageSuffix);
}

}  // namespace

std::filesystem::path result_pages_dir(App& app) {
  return app.platform().paths.result_pages_dir();
}

void cleanup_result_pages(App& app) {
  const std::filesystem::path dir = result_pages_dir(app);
  const WallTime now = app.platform().clock.wall_now();

  std::error_code ec;
  // The folder itself must be a real folder, not a link to somewhere else.
  if (!std::filesystem::is_directory(std::filesystem::symlink_status(dir, ec))) return;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const std::filesystem::path& path = it->path();
    if (!is_result_page_name(to_valid_utf8(path.filename().native()))) continue;
    // A link is looked at as itself and is never a regular file.
    const std::optional<WallTime> modified = regular_file_modified(path);
    if (!modified) continue;
    // Strictly more than a day; a time in the future is never old.
    if (now - *modified <= kPageLifetime) continue;
    // Never a folder, even if one took the name meanwhile.
    remove_file(path);
  }
}
}  // namespace velorin
