/*
 * Times article extraction on the largest test page and reads the peak memory of the web process
 * that did it. Each extraction runs on a worker thread while the calling thread turns the GTK main
 * loop, and an atomic flag with a wake-up ends the wait. One reader serves all samples and must
 * still be alive when /proc is searched for its web process.
 */
#include "readable.h"

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "pipeline/link/readable.h"
#include "platform/linux/main_loop.h"
#include "platform/linux/reader_view.h"

namespace velorin::bench {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The largest source page of the Readability test data.
std::optional<fs::path> largest_page() {
  const fs::path root = fs::path(VELORIN_SOURCE_DIR) / ".." / "shared" / "testdata" / "readability";
  std::optional<fs::path> best;
  uintmax_t best_size = 0;
  std::error_code error;
  // With the error code passed in, a missing folder gives an empty loop instead of an exception,
  // and the caller reports that no page was found.
  for (const auto& entry : fs::directory_iterator(root, error)) {
    const fs::path page = entry.path() / "source.html";
    if (!fs::exists(page)) continue;
    const uintmax_t size = fs::file_size(page);
    // Strictly greater, so the first of equally large pages is kept and an empty page is never
    // chosen.
    if (size > best_size) {
      best = page;
      best_size = size;
    }
  }
  return best;
}

// The peak resident size (VmHWM) of this process's WebKit web processes, in KiB: the reader's.
uint64_t web_process_peak_kib() {
  uint64_t total = 0;
  const std::string self = std::to_string(getpid());
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream status(entry.path() / "status");
    // Declared afresh for each entry, so one without a readable status file, or without a VmHWM
    // line, adds nothing.
    std::string line, name, parent;
    uint64_t hwm = 0;
    while (std::getline(status, line)) {
      if (line.starts_with("Name:")) name = line.substr(5);
      if (line.starts_with("PPid:")) parent = line.substr(5);
      if (line.starts_with("VmHWM:")) hwm = std::stoull(line.substr(6));
    }
    const auto trim = [](std::string s) {
      s.erase(0, s.find_first_not_of(" \t"));
      return s;
    };
    // The kernel cuts a process name to 15 characters, hence the missing last letter. Only direct
    // children of this process count.
    if (trim(parent) == self && trim(name).starts_with("WebKitWebProces")) total += hwm;
  }
  return total;
}

}  // namespace

Result<std::vector<Figure>> measure_readable(const ReadableOptions& options) {
  const auto page = largest_page();
  if (!page) return fail("no Readability test pages beside the source tree");
  const std::string html = read_file(*page);
  print_note(fmt::format("extract_readable: {} ({} KiB)", page->parent_path().filename().string(),
                         html.size() / 1024));

  linux_desktop::GtkMainLoop loop;
  // Kept alive between samples, so that the figures below are the extraction's own; the first
  // sample, which starts the web process, is reported apart.
  linux_desktop::WebKitReadability reader(loop,
                                          {std::chrono::seconds(15), std::chrono::minutes(10)});
  Figure first{"readable_first_extract", "ms", {}};
  Figure warm{"readable_extract", "ms", {}};
  // One round more than asked for: with 10 samples, round 0 goes to `first` and rounds 1 to 10 to
  // `warm`.
  for (int i = 0; i <= options.samples; ++i) {
    std::atomic<bool> done{false};
    bool article = false;
    double ms = 0;
    std::thread worker([&] {
      const auto start = std::chrono::steady_clock::now();
      auto result = extract_readable(reader, html, "http://fakehost/test/page.html");
      ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
               .count();
      article = result.ok();
      // Set after `ms` and `article` and before the wake-up, so the woken loop finds it true. A
      // wake-up sent while the loop is not asleep makes its next turn return without blocking, so
      // it is not lost.
      done = true;
      g_main_context_wakeup(nullptr);  // the loop below sleeps until something wakes it
    });
    while (!done) g_main_context_iteration(nullptr, TRUE);
    worker.join();
    if (!article) return fail("the reader found no article in " + page->string());
    (i == 0 ? first : warm).samples.push_back(ms);
  }
  Figure peak{"readable_web_process_peak_rss",
              "MiB",
              {static_cast<double>(web_process_peak_kib()) / 1024.0}};
  return std::vector<Figure>{first, warm, peak};
}

}  // namespace velorin::bench
