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

#include "desktop_latency.h"
#include "figures.h"
#include "idle_memory.h"
#include "menu_latency.h"
#include "sse_throughput.h"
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
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--smoke") == 0) {
      smoke = true;
    } else {
      std::fputs("usage: velorin_bench [--smoke]   (inside scripts/with-desktop.sh)\n", stderr);
      return 2;
    }
  }
  if (!inside_private_desktop())
    return failed("no private desktop",
                  "run it as: bash scripts/with-desktop.sh build/bench/velorin_bench");

  print_note(fmt::format("velorin_bench{}: {} usable cores of {} online", smoke ? " --smoke" : "",
                         usable_cores(), sysconf(_SC_NPROCESSORS_ONLN)));

  auto sse = measure_sse_throughput(smoke ? SseOptions{4u << 20, 3} : SseOptions{32u << 20, 21});
  if (!sse) return failed("event-stream reader", sse.error());
  for (const Figure& figure : *sse) print_figure(figure);

  auto x = XSession::open();
  if (!x) return failed("X session", x.error());
  auto window_manager = WindowManager::ensure(**x);
  if (!window_manager) return failed("window manager", window_manager.error());

  auto desktop = measure_desktop(DesktopOptions{smoke ? 3 : 40}, **x);
  if (!desktop) return failed("hotkey and first byte", desktop.error());
  for (const Figure& figure : *desktop) print_figure(figure);

  auto menu = measure_menu(DesktopOptions{smoke ? 3 : 20}, **x);
  if (!menu) return failed("menu and screen area", menu.error());
  for (const Figure& figure : *menu) print_figure(figure);

  auto memory =
      measure_idle_memory(smoke ? MemoryOptions{2s, 2, 500ms} : MemoryOptions{8s, 10, 1s}, **x);
  if (!memory) return failed("idle memory", memory.error());
  for (const Figure& figure : *memory) print_figure(figure);
  return 0;
}
