// Velorin's benchmarks: figures of the running program, one line each ("name median p90 count
// unit"). Nothing here judges the figures; the program fails only when something it needs to
// measure did not work.
//
//   velorin_bench [--smoke]
//       [--only sse|startup|desktop|link|bare|idle|menu|opening|answers|growth|readable|links]
//
// Runs inside scripts/with-desktop.sh: it needs an X display and a Secret Service, and it stores
// a key in the session's keyring, so it refuses any session that script did not make.
// --smoke repeats every measurement a few times only; --only measures one group (links needs
// no desktop).
#include <fmt/format.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "answer_streaming.h"
#include "bare_painting.h"
#include "desktop_latency.h"
#include "figures.h"
#include "idle_memory.h"
#include "link_parsing.h"
#include "link_run.h"
#include "memory_growth.h"
#include "menu_latency.h"
#include "platform/linux/main_loop.h"
#include "readable.h"
#include "sse_throughput.h"
#include "startup.h"
#include "window_opening.h"
#include "x_session.h"

namespace {

using namespace std::chrono_literals;
using namespace velorin::bench;

bool inside_private_desktop() {
  const char* display = std::getenv("DISPLAY");
  const char* made = std::getenv("VELORIN_TEST_DISPLAY");
  return display && made && *made && std::strcmp(display, made) == 0;
}

// The cores this process may run on (a CPU mask can hold it to fewer than are online).
int usable_cores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  return CPU_COUNT(&set);
}

int failed(const std::string& what, const std::string& why) {
  std::fputs(fmt::format("velorin_bench: {}: {}\n", what, why).c_str(), stderr);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  bool smoke = false;
  std::string only;  // one group of figures, for a closer look at it
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--smoke") == 0) {
      smoke = true;
    } else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) {
      only = argv[++i];
    } else {
      std::fputs(
          "usage: velorin_bench [--smoke] [--only "
          "sse|startup|desktop|link|bare|idle|menu|opening|answers|growth|readable|links]   "
          "(inside "
          "scripts/with-desktop.sh)\n",
          stderr);
      return 2;
    }
  }
  const auto wanted = [&](const char* group) { return only.empty() || only == group; };
  // Address parsing and link recognition need no desktop.
  const auto measure_links = [&]() -> int {
    auto links =
        measure_link_parsing(smoke ? LinkParsingOptions{3, 5} : LinkParsingOptions{21, 50});
    if (!links) return failed("address parsing", links.error());
    for (const Figure& figure : *links) print_figure(figure);
    return 0;
  };
  if (only == "links") return measure_links();
  if (!inside_private_desktop())
    return failed("no private desktop",
                  "run it as: bash scripts/with-desktop.sh build/bench/velorin_bench");

  print_note(fmt::format("velorin_bench{}: {} usable cores of {} online", smoke ? " --smoke" : "",
                         usable_cores(), sysconf(_SC_NPROCESSORS_ONLN)));

  const auto readable = [&]() -> int {
    if (auto gtk = velorin::linux_desktop::init_gtk(); !gtk) return failed("GTK", gtk.error());
    auto figures = measure_readable(ReadableOptions{smoke ? 3 : 20});
    if (!figures) return failed("article reader", figures.error());
    for (const Figure& figure : *figures) print_figure(figure);
    return 0;
  };
  if (only == "readable") return readable();

  if (wanted("sse")) {
    auto sse = measure_sse_throughput(smoke ? SseOptions{4u << 20, 3} : SseOptions{32u << 20, 21});
    if (!sse) return failed("event-stream reader", sse.error());
    for (const Figure& figure : *sse) print_figure(figure);
  }
  if (wanted("links")) {
    if (int failure = measure_links()) return failure;
  }

  auto x = XSession::open();
  if (!x) return failed("X session", x.error());
  auto window_manager = WindowManager::ensure(**x);
  if (!window_manager) return failed("window manager", window_manager.error());

  if (wanted("startup")) {
    auto startup = measure_startup(smoke ? 2 : 10);
    if (!startup) return failed("start-up", startup.error());
    for (const Figure& figure : *startup) print_figure(figure);
  }

  if (wanted("desktop")) {
    auto desktop = measure_desktop(DesktopOptions{smoke ? 3 : 40}, **x);
    if (!desktop) return failed("hotkey and first byte", desktop.error());
    for (const Figure& figure : *desktop) print_figure(figure);
  }

  if (wanted("link")) {
    auto link = measure_link_run(LinkRunOptions{smoke ? 1 : 7, !smoke}, **x);
    if (!link) return failed("link run", link.error());
    for (const Figure& figure : *link) print_figure(figure);
  }

  if (wanted("bare")) {
    auto bare = measure_bare_painting(**x, smoke ? 3 : 20);
    if (!bare) return failed("bare program painting", bare.error());
    for (const Figure& figure : *bare) print_figure(figure);
  }

  if (wanted("menu")) {
    auto menu = measure_menu(DesktopOptions{smoke ? 3 : 20}, **x);
    if (!menu) return failed("menu and screen area", menu.error());
    for (const Figure& figure : *menu) print_figure(figure);
  }

  if (wanted("opening")) {
    auto opening = measure_window_opening(DesktopOptions{smoke ? 1 : 10}, **x);
    if (!opening) return failed("main loop while windows open", opening.error());
    for (const Figure& figure : *opening) print_figure(figure);
  }

  if (wanted("answers")) {
    auto answers = measure_answer_streaming(DesktopOptions{smoke ? 1 : 3}, **x);
    if (!answers) return failed("answers shaped like a model's", answers.error());
    for (const Figure& figure : *answers) print_figure(figure);
  }

  if (wanted("growth")) {
    auto growth = measure_memory_growth(
        smoke ? GrowthOptions{10, 2, 4, 1s} : GrowthOptions{1000, 100, 100, 12s}, **x);
    if (!growth) return failed("memory over many runs", growth.error());
    for (const Figure& figure : *growth) print_figure(figure);
  }

  if (wanted("idle")) {
    auto memory =
        measure_idle_memory(smoke ? MemoryOptions{2s, 2, 1s} : MemoryOptions{10s, 6, 5s}, **x);
    if (!memory) return failed("idle memory", memory.error());
    for (const Figure& figure : *memory) print_figure(figure);
  }
  return wanted("readable") ? readable() : 0;
}
