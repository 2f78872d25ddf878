#include "commands/browser_page.h"

#include <date/tz.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <system_error>

#include "core/app.h"
#include "core/result_pages.h"
#include "core/windows.h"

namespace velorin {
namespace {

constexpr std::string_view kPageSuffix = ".html";
// Pages made within one second share a time stamp; more than this many is no honest use.
constexpr int kMaxNameTries = 100;

std::string os_error(std::string_view what, const std::filesystem::path& path, int err) {
  return fmt::format("{} {}: {}", what, path.string(), std::system_category().message(err));
}

// The n-th name to try for a page: the name itself, then "-2", "-3", ... before the suffix.
std::string nth_name(const std::string& name, int n) {
  if (n == 1) return name;
  std::string_view stem(name);
  if (stem.ends_with(kPageSuffix)) stem.remove_suffix(kPageSuffix.size());
  return fmt::format("{}-{}{}", stem, n, kPageSuffix);
}

Status<> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(std::system_category().message(errno));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return ok();
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  // Closes now and reports the error a delayed write may only show here.
  int close() {
    const int result = ::close(fd_);
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

}  // namespace

std::string result_page_name(date::local_seconds local) {
  const auto day = date::floor<date::days>(local);
  const date::year_month_day ymd{day};
  const date::hh_mm_ss time{local - day};
  return fmt::format("kestrix-{:04}{:02}{:02}-{:02}{:02}{:02}{}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                     time.hours().count(), time.minutes().count(), time.seconds().count(),
                     kPageSuffix);
}

std::string result_page_name(WallTime now) {
  const auto seconds = date::floor<std::chrono::seconds>(now);
  try {
    return result_page_name(date::current_zone()->to_local(seconds));
  } catch (const std::exception&) {
    return result_page_name(date::local_seconds{seconds.time_since_epoch()});
  }
}

Result<std::filesystem::path> write_result_page(const std::filesystem::path& dir,
                                                const std::string& name, std::string_view html) {
  // Every page is made relative to one descriptor of the folder, so the folder cannot be
  // swapped for another between the names tried.
  Descriptor folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (folder.get() < 0) return fail(os_error("cannot open the folder", dir, errno));

  for (int n = 1; n <= kMaxNameTries; ++n) {
    const std::string candidate = nth_name(name, n);
    const std::filesystem::path path = dir / candidate;
    // O_EXCL: never an existing file, and never through a link, even a dangling one.
    Descriptor page(::openat(folder.get(), candidate.c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (page.get() < 0) {
      if (errno == EEXIST) continue;
      return fail(os_error("cannot create", path, errno));
    }
    if (Status<> written = write_all(page.get(), html); !written)
      return fail(fmt::format("cannot write {}: {}", path.string(), written.error()));
    if (page.close() != 0) return fail(os_error("cannot write", path, errno));
    return path;
  }
  return fail(os_error("cannot create", dir / name, EEXIST));
}

Result<ordered_json> open_in_browser(App& app, const CommandInput& in) {
  auto html = read_string(in, "html");
  if (!html) return fail(html.error());

  hide_window(app, "result");
  const std::filesystem::path dir = result_pages_dir(app);
  if (Status<> made = ensure_private_dir(dir); !made) return fail(made.error());
  cleanup_result_pages(app);

  auto page = write_result_page(dir, result_page_name(app.platform().clock.wall_now()), *html);
  if (!page) return fail(page.error());
  if (Status<> opened = app.platform().opener.open_file(page->string()); !opened)
    return fail(opened.error());
  return ordered_json(nullptr);
}

}  // namespace velorin
