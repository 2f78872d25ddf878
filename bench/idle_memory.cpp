#include "idle_memory.h"

#include <fmt/format.h>

#include <string>
#include <thread>

#include "process_tree.h"
#include "support/dead_ports.h"
#include "x_session.h"

namespace velorin::bench {
namespace {

using namespace std::chrono_literals;

bool has_process(const std::vector<TreeProcess>& tree, std::string_view name) {
  for (const TreeProcess& process : tree)
    if (process.name.starts_with(name)) return true;
  return false;
}

struct Subject {
  const char* prefix;  // of the figures' names
  std::string program;
  bool velorin;
  std::vector<std::string> args;
};

Status<> measure_one(const MemoryOptions& options, XSession& x, const Subject& subject,
                     std::vector<Figure>& out) {
  testing::RefusingPort proxy;
  SpawnedProgram program;
  SpawnedProgram::Options start;
  start.program = subject.program;
  start.proxy = proxy.origin();
  start.set_up_velorin = subject.velorin;
  start.args = subject.args;
  if (auto started = program.start(start); !started) return started;

  // The web views' processes (names cut to 15 characters by the kernel) show that the windows
  // are being made; then the program is left alone to settle.
  for (int i = 0;; ++i) {
    if (!program.running()) return fail("the program ended at start-up:\n" + program.log());
    const auto tree = tree_of(program.pid());
    if (has_process(tree, "WebKitWebProces") && has_process(tree, "WebKitNetworkP")) break;
    if (i == 300) return fail("no WebKit processes appeared within 30 s:\n" + program.log());
    std::this_thread::sleep_for(100ms);
  }
  std::this_thread::sleep_for(options.settle);
  if (subject.velorin)
    if (const auto shown = x.shown_windows_of(program.pid()); !shown.empty())
      return fail(fmt::format("the program shows {} window(s) after start-up (onboarding?):\n{}",
                              shown.size(), program.log()));

  const std::string prefix = subject.prefix;
  Figure switches{prefix + "_tree_switches", "/s", {}};
  Figure cpu{prefix + "_tree_cpu", "% of a core", {}};
  auto tree = tree_of(program.pid());
  const TreeSample first = sample_tree(tree);
  const auto first_at = std::chrono::steady_clock::now();
  TreeSample before = first;
  auto began = first_at;
  TreeSample last = first;
  double made = 0;     // switches of every period
  std::string slices;  // each period's rate and its busiest threads, to see what woke when
  for (int i = 0; i < options.slices; ++i) {
    std::this_thread::sleep_for(options.slice);
    if (!program.running()) return fail("the program ended while idle:\n" + program.log());
    tree = tree_of(program.pid());
    last = sample_tree(tree);
    const auto now = std::chrono::steady_clock::now();
    const double seconds = std::chrono::duration<double>(now - began).count();
    std::string woken;
    switches.samples.push_back(switches_per_second(before, last, seconds, &woken));
    made += switches.samples.back() * seconds;
    slices += fmt::format("\n#   {:.1f}/s: {}", switches.samples.back(), woken);
    cpu.samples.push_back(cpu_percent(before, last, seconds));
    before = last;
    began = now;
  }
  // The busiest threads over the whole time.
  std::string busiest;
  const double measured = std::chrono::duration<double>(began - first_at).count();
  (void)switches_per_second(first, last, measured, &busiest);
  // Memory last, so that reading the page maps does not count as the tree's work.
  const TreeMemory memory = tree_memory(tree);
  std::string parts;
  for (const auto& [name, mib] : memory.pss_by_name)
    parts += fmt::format("{}{} {:.1f}", parts.empty() ? "" : ", ", name, mib);
  std::string pages;
  for (const ProcessMemory& process : memory.processes) {
    pages += fmt::format("\n#   {}: {:.1f} MiB resident, {:.1f} its own; largest:", process.name,
                         process.resident_mib, process.own_mib);
    for (const auto& [mapping, mib] : process.largest)
      pages += fmt::format(" {} {:.1f},", mapping, mib);
    pages.pop_back();
  }
  print_note(fmt::format(
      "{}: {} processes, PSS MiB by name: {}; distinct pages by process:{}\n# busiest threads: "
      "{}; by period:{}",
      subject.program, tree.size(), parts, pages, busiest, slices));
  out.push_back(switches);
  // The whole time at once: a burst in one period counts in full here, where the median of the
  // periods passes over it. Summed period by period, so that a thread that ends later still
  // counts what it made while it was there.
  out.push_back(Figure{prefix + "_tree_switches_whole", "/s", {made / measured}});
  out.push_back(cpu);
  out.push_back(Figure{prefix + "_tree_distinct", "MiB", {memory.distinct_mib}});
  out.push_back(Figure{prefix + "_tree_pss", "MiB", {memory.pss_mib}});
  return ok();
}

}  // namespace

Result<std::vector<Figure>> measure_idle_memory(const MemoryOptions& options, XSession& x) {
  std::vector<Figure> figures;
  // One after the other: PSS of a WebKit program drops while another maps the same libraries.
  // The bare program once more with one short script run in its page: what the engine does
  // after any script, which the bare page alone never runs.
  const Subject subjects[] = {{"idle", VELORIN_EXECUTABLE, true, {}},
                              {"bare_idle", BARE_WEBVIEW, false, {}},
                              {"bare_script_idle", BARE_WEBVIEW, false, {"--script"}}};
  for (const Subject& subject : subjects)
    if (auto measured = measure_one(options, x, subject, figures); !measured)
      return fail(std::string(subject.prefix) + ": " + measured.error());
  return figures;
}

}  // namespace velorin::bench
