/*
 * Measures how long the program takes from its spawn to its hotkeys, its tray and the first turn
 * of its loop, beside a bare web view program loading a page. Both children print monotonic clock
 * times on standard output, and the spawn time recorded by the parent is subtracted from them.
 * Each round starts a new process with a new home folder for both programs, first with no core
 * limit and then on two cores. One failed run ends the whole measurement with its error.
 */
#include "startup.h"

#include <fmt/format.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <sstream>

#include "process_tree.h"
#include "support/dead_ports.h"

namespace velorin::bench {
namespace {

struct Run {
  double hotkeys_ms = 0;
  double tray_ms = 0;
  double first_turn_ms = 0;
  std::string phases;
};

Result<Run> probe_once(const std::vector<int>& cores, const std::string& proxy) {
  SpawnedProgram probe;
  SpawnedProgram::Options options;
  options.program = STARTUP_PROBE;
  options.proxy = proxy;
  options.set_up_velorin = true;
  options.cores = cores;
  options.pipe_stdout = true;
  if (auto started = probe.start(options); !started) return fail(started.error());
  const long long spawned = probe.started_ns();
  const auto line = probe.read_line(60'000);
  if (!line || !line->starts_with("startup "))
    return fail("the start-up probe gave no figures:\n" + probe.log());
  // Skips the 8 characters of "startup "; the order of the numbers must match what the probe
  // prints.
  std::istringstream fields(line->substr(8));
  long long hotkeys = 0, tray = 0, entered = 0, platform_open = 0, described = 0, set_up = 0,
            keyring = 0, client = 0, tray_asked = 0, first_turn = 0;
  fields >> hotkeys >> tray >> entered >> platform_open >> described >> set_up >> keyring >>
      client >> tray_asked >> first_turn;
  // Extraction stops at the first number it cannot read and the later ones stay 0. As first_turn
  // is read last, a line cut short is caught here too.
  if (hotkeys == 0 || tray == 0 || first_turn == 0)
    return fail("the probe saw no hotkeys, no tray or no turn of the loop:\n" + probe.log());
  probe.stop();
  // Nanoseconds on the shared clock become milliseconds since the spawn: 5'250'000'000 with a
  // spawn at 5'000'000'000 gives 250. The keyring and client values are durations, so they are
  // only divided.
  const auto ms = [&](long long at) { return (at - spawned) / 1e6; };
  return Run{ms(hotkeys), ms(tray), ms(first_turn),
             fmt::format("main entered {:.0f} ms, platform open {:.0f}, description built {:.0f}, "
                         "tray asked {:.0f}, tray {:.0f}, hotkeys {:.0f}, start-up done {:.0f}, "
                         "tray widgets made {:.0f} (keyring calls {:.0f} ms, "
                         "HTTP client {:.0f} ms)",
                         ms(entered), ms(platform_open), ms(described), ms(tray_asked), ms(tray),
                         ms(hotkeys), ms(set_up), ms(first_turn), keyring / 1e6, client / 1e6)};
}

Result<double> bare_once(const std::vector<int>& cores, const std::string& proxy) {
  SpawnedProgram bare;
  SpawnedProgram::Options options;
  // set_up_velorin stays false, so no settings or key are written for this program.
  options.program = BARE_WEBVIEW;
  options.proxy = proxy;
  options.cores = cores;
  options.pipe_stdout = true;
  if (auto started = bare.start(options); !started) return fail(started.error());
  const long long spawned = bare.started_ns();
  const auto line = bare.read_line(60'000);
  if (!line || !line->starts_with("ready "))
    return fail("the bare program did not load its page:\n" + bare.log());
  const long long ready = std::stoll(line->substr(6));
  bare.stop();
  return (ready - spawned) / 1e6;
}

// The first two cores this process may run on, so that a bench held to some cores (taskset)
// keeps the two-core start on them too; empty when fewer than two are usable.
std::vector<int> two_usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return {};
  std::vector<int> cores;
  // Takes the lowest-numbered usable cores: a bench held to cores 4 to 7 gets 4 and 5.
  for (int core = 0; core < CPU_SETSIZE && cores.size() < 2; ++core)
    if (CPU_ISSET(core, &set)) cores.push_back(core);
  if (cores.size() < 2) return {};
  return cores;
}

}  // namespace

Result<std::vector<Figure>> measure_startup(int rounds) {
  // Declared outside the loops so that the port lasts through every run that is given its address.
  testing::RefusingPort proxy;
  struct CoreSet {
    const char* suffix;
    std::vector<int> cores;
  };
  // An empty core list makes start() leave the affinity as inherited.
  const CoreSet sets[] = {{"", {}}, {"_2cores", two_usable_cores()}};
  std::vector<Figure> figures;
  for (const CoreSet& set : sets) {
    Figure hotkeys{std::string("start_to_hotkeys") + set.suffix, "ms", {}};
    Figure tray{std::string("start_to_tray") + set.suffix, "ms", {}};
    Figure tray_widgets{std::string("start_to_tray_widgets") + set.suffix, "ms", {}};
    Figure bare{std::string("bare_start_to_page") + set.suffix, "ms", {}};
    // The two programs take turns within a round, so a slow change in the machine's load falls on
    // both.
    for (int round = 0; round < rounds; ++round) {
      auto run = probe_once(set.cores, proxy.origin());
      if (!run) return fail(run.error());
      // The phase breakdown is printed for the last round only; it is not part of the figures.
      if (round == rounds - 1) print_note(fmt::format("start-up{}: {}", set.suffix, run->phases));
      hotkeys.samples.push_back(run->hotkeys_ms);
      tray.samples.push_back(run->tray_ms);
      tray_widgets.samples.push_back(run->first_turn_ms);
      auto bare_run = bare_once(set.cores, proxy.origin());
      if (!bare_run) return fail(bare_run.error());
      bare.samples.push_back(*bare_run);
    }
    figures.push_back(hotkeys);
    figures.push_back(tray);
    figures.push_back(tray_widgets);
    figures.push_back(bare);
  }
  return figures;
}

}  // namespace velorin::bench
