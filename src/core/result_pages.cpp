#include "core/result_pages.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string_view>
#include <system_error>

#include "base/text.h"
#include "core/app.h"

namespace velorin {
namespace {

constexpr std::string_view kPagePrefix = "kestrix-";
constexpr std::string_view kPageSuffix = ".html";
constexpr auto kPageLifetime = std::chrono::hours(24);

bool is_result_page_name(std::string_view name) {
  return name.size() >= 8 && name.starts_with(kPagePrefix) && name.ends_with(kPageSuffix);
}

WallTime modified_time(const struct stat& st) {
  return WallTime{} + std::chrono::duration_cast<WallTime::duration>(
                          std::chrono::seconds(st.st_mtim.tv_sec) +
                          std::chrono::nanoseconds(st.st_mtim.tv_nsec));
}

std::string os_error(std::string_view what, const std::filesystem::path& path, int err) {
  return fmt::format("{} {}: {}", what, path.string(), std::system_category().message(err));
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
    // lstat, not stat: a link is looked at as itself and is never a regular file.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // Strictly more than a day; a time in the future is never old.
    if (now - modified_time(st) <= kPageLifetime) continue;
    // unlink removes a file or a link, never a folder, even if one took the name meanwhile.
    ::unlink(path.c_str());
  }
}

Status<> ensure_private_dir(const std::filesystem::path& path) {
  if (path.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec)
      return fail(fmt::format("cannot create the folder {}: {}", path.parent_path().string(),
                              ec.message()));
  }
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
    return fail(os_error("cannot create the folder", path, errno));

  // Checked and tightened through one descriptor that refuses a link, so nothing can be
  // swapped in between.
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP || errno == ENOTDIR)
      return fail(fmt::format("{} is not a folder", path.string()));
    return fail(os_error("cannot open", path, errno));
  }
  struct stat st {};
  Status<> result = ok();
  if (::fstat(fd, &st) != 0)
    result = fail(os_error("cannot inspect", path, errno));
  else if (st.st_uid != ::geteuid())
    result = fail(fmt::format("{} belongs to another user", path.string()));
  else if ((st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0)
    result = fail(os_error("cannot restrict", path, errno));
  ::close(fd);
  return result;
}

}  // namespace velorin
