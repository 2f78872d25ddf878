#include "commands/browser_page.h"

#include <date/tz.h>
#include <fmt/format.h>

#include <exception>
#include <vector>

#include "core/app.h"
#include "core/result_pages.h"
#include "core/windows.h"
#include "pipeline/result_relay.h"
#include "platform/files.h"
#include "platform/platform.h"

namespace velorin {
namespace {

// Pages made within one second share a time stamp; more than this many is no honest use.
constexpr int kMaxNameTries = 100;

// The n-th name to try for a page: the name itself, then "-2", "-3", ... before the suffix.
std::string nth_name(const std::string& name, int n) {
  if (n == 1) return name;
  std::string_view stem(name);
  if (stem.ends_with(kResultPageSuffix)) stem.remove_suffix(kResultPageSuffix.size());
  return fmt::format("{}-{}{}", stem, n, kResultPageSuffix);
}

// Writes the page into the result-pages folder and opens it.
Status<> show_page(App& app, std::string_view html) {
  const std::filesystem::path dir = result_pages_dir(app);
  if (Status<> made = ensure_private_dir(dir); !made) return made;
  cleanup_result_pages(app);

  auto page = write_result_page(dir, result_page_name(app.platform().clock.wall_now()), html);
  if (!page) return fail(page.error());
  return app.platform().opener.open_file(page->string());
}

}  // namespace

std::string result_page_name(date::local_seconds local) {
  const auto day = date::floor<date::days>(local);
  const date::year_month_day ymd{day};
  const date::hh_mm_ss time{local - day};
  return fmt::format("{}{:04}{:02}{:02}-{:02}{:02}{:02}{}", kResultPagePrefix,
                     static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()), time.hours().count(), time.minutes().count(),
                     time.seconds().count(), kResultPageSuffix);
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
  // The first free name is taken; nothing that already has a name is written over or through,
  // and the folder itself may not be a link.
  AtomicWrite page{dir, {}, html, 0600, WriteMode::CreateNew, FolderLink::Refused};
  for (int n = 1; n <= kMaxNameTries; ++n) page.names.push_back(nth_name(name, n));
  auto written = write_file_atomically(page);
  if (!written) return fail(written.error());
  return dir / *written;
}

Result<ordered_json> open_in_browser(App& app, const CommandInput&, const OpenInBrowserArgs& args) {
  hide_window(app, WindowId::Result);
  Status<> shown = show_page(app, args.html);
  if (shown) return ordered_json(nullptr);
  // A full or read-only disk, or no program for the page: the answer is not lost with it.
  (void)show_browser_answer_in_window(app, fmt::format(kBrowserFallbackNote, shown.error()));
  return fail(shown.error());
}

}  // namespace velorin
