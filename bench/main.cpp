// Velorin's benchmarks: figures of the running program, one line each ("name median p90 count
// unit"). Nothing here judges the figures; the program fails only when something it needs to
// measure did not work.
//
//   velorin_bench [--smoke]
//
// Runs inside scripts/with-desktop.sh: it needs an X display and a Secret Service, and it stores
// a key in the session's keyring, so it refuses any session that script did not make.
// --smoke repeats every measurement a few times only.
#include <fmt/format.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "bare_painting.h"
#include "desktop_latency.h"
#include "figures.h"
#include "idle_memory.h"
#include "sse_throughput.h"
#include "startup.h"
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
          "usage: velorin_bench [--smoke] [--only sse|startup|desktop|bare|idle]   (inside "
          "scripts/with-desktop.sh)\n",
          stderr);
      return 2;
    }
  }
  const auto wanted = [&](const char* group) { return only.empty() || only == group; };
  if (!inside_private_desktop())
    return failed("no private desktop",
                  "run it as: bash scripts/with-desktop.sh build/bench/velorin_bench");

  print_note(fmt::format("velorin_bench{}: {} usable cores of {} online", smoke ? " --smoke" : "",
                         usable_cores(), sysconf(_SC_NPROCESSORS_ONLN)));

  if (wanted("sse")) {
    auto sse = measure_sse_throughput(smoke ? SseOptions{4u << 20, 3} : SseOptions{32u << 20, 21});
    if (!sse) return failed("event-stream reader", sse.error());
    for (const Figure& figure : *sse) print_figure(figure);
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

  if (wanted("bare")) {
    auto bare = measure_bare_painting(**x, smoke ? 3 : 20);
    if (!bare) return failed("bare program painting", bare.error());
    for (const Figure& figure : *bare) print_figure(figure);
  }

  if (wanted("idle")) {
    auto memory =
        measure_idle_memory(smoke ? MemoryOptions{2s, 2, 1s} : MemoryOptions{10s, 6, 5s}, **x);
    if (!memory) return failed("idle memory", memory.error());
    for (const Figure& figure : *memory) print_figure(figure);
  }
  return 0;
}
