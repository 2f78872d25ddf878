#include "memory_growth.h"

#include <X11/keysym.h>
#include <arpa/inet.h>
#include <fmt/format.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <optional>
#include <thread>

#include "answer_shapes.h"
#include "bare_painting.h"
#include "core/windows.h"
#include "drive.h"
#include "page_call.h"
#include "platform/linux/webview_host.h"
#include "process_tree.h"
#include "support/dead_ports.h"
#include "support/fake_gemini.h"
#include "support/test_app/test_app_process.h"
#include "timed_windows.h"
#include "x_session.h"

namespace velorin::bench {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedChunk;
using testing::ScriptedResponse;
using testing::TestAppProcess;

constexpr const char* kSelection =
    "Velorin benchmark selection: a paragraph that the summary mode is asked to read, again and "
    "again over a long day.";
constexpr auto kLimit = 30s;
// An answer of a few kilobytes, as most answers are, in pieces of 20 to 200 bytes, the bytes of
// 5 ms going out together.
constexpr size_t kAnswerBytes = 3'000;
constexpr auto kGap = 5ms;
constexpr size_t kBytesPerGap = 600;
constexpr int kCancelEvery = 10;
constexpr int kStormPresses = 40;
constexpr double kMiB = 1024.0 * 1024.0;

// Resolves once the result view shows a finished run (the copy button of its footer) whose
// content holds the marker; or, with `streaming`, once the content holds it at all.
constexpr const char* kWaitForMarker =
    "return new Promise((resolve) => {"
    "  const done = () => (streaming || document.querySelector('.foot .icon-btn') !== null) &&"
    "    (document.querySelector('.content')?.textContent.includes(marker) ?? false);"
    "  if (done()) { resolve(true); return; }"
    "  const observer = new MutationObserver(() => {"
    "    if (done()) { observer.disconnect(); resolve(true); }"
    "  });"
    "  observer.observe(document, {subtree: true, childList: true, characterData: true});"
    "});";
// The running run's cancel button, as the user presses it.
constexpr const char* kCancel =
    "const cancel = document.querySelector('.foot .lnk.on');"
    "if (cancel) cancel.click();"
    "return cancel !== null;";
constexpr const char* kNodes = "return document.getElementsByTagName('*').length;";
// The answer's events in batches kBytesPerGap long, kGap apart; the marker ends the last piece.
// `held`: the stream stops after its first half and waits until the client goes away.
ScriptedResponse paced_answer(const std::vector<std::string>& pieces, const std::string& marker,
                              bool held) {
  ScriptedResponse answer = ScriptedResponse::event_stream({});
  std::string batch;
  size_t bytes = 0;
  const size_t count = held ? pieces.size() / 2 : pieces.size();
  for (size_t i = 0; i < count; ++i) {
    const bool last = i + 1 == count;
    batch += testing::gemini_answer_event(last ? pieces[i] + marker : pieces[i], last && !held);
    bytes += pieces[i].size();
    if (bytes >= kBytesPerGap || last) {
      answer.chunks.push_back(ScriptedChunk{kGap, std::move(batch), nullptr});
      batch.clear();
      bytes = 0;
    }
  }
  if (held) answer.chunks.push_back(ScriptedChunk{testing::kForever, {}, nullptr});
  return answer;
}

double vm_rss_mib(pid_t pid) {
  std::ifstream status(fmt::format("/proc/{}/status", pid));
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

struct Sample {
  int runs = 0;
  double main_distinct = 0, main_rss = 0, main_heap = 0;
  double web_distinct = 0, web_rss = 0;
  double nodes = 0;
  int web_processes = 0;
  std::string main_largest, web_largest;  // their largest mappings
};

std::string largest_of(const ProcessMemory& process) {
  std::string out;
  for (const auto& [mapping, mib] : process.largest)
    out += fmt::format("{}{} {:.1f}", out.empty() ? "" : ", ", mapping, mib);
  return out;
}

// MiB (or nodes) per 100 runs: the least-squares slope of the samples.
double per_100_runs(const std::vector<Sample>& samples, double Sample::*value) {
  if (samples.size() < 2) return 0;
  double mean_x = 0, mean_y = 0;
  for (const Sample& s : samples) {
    mean_x += s.runs;
    mean_y += s.*value;
  }
  mean_x /= static_cast<double>(samples.size());
  mean_y /= static_cast<double>(samples.size());
  double sxy = 0, sxx = 0;
  for (const Sample& s : samples) {
    sxy += (s.runs - mean_x) * (s.*value - mean_y);
    sxx += (s.runs - mean_x) * (s.runs - mean_x);
  }
  return sxx > 0 ? 100.0 * sxy / sxx : 0;
}

// One GET on its own connection to 127.0.0.1:`port`, read to the end.
void get_and_close(int port, const std::string& path) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const timeval limit{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  const std::string request =
      "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
      write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
    char buffer[4096];
    while (read(fd, buffer, sizeof buffer) > 0) {
    }
  }
  close(fd);
}

// The fake servers answer on pools of threads that live as long as they do, and a thread's
// first allocation gives it an allocator arena of its own: left alone, new arenas would appear
// in this process one by one over the runs, as the runs happen to reach more of those threads.
// Every thread takes a request at once, each held a moment, before anything is measured.
void occupy_server_threads(testing::LoopbackServer& server, testing::Script& script,
                           const std::string& path) {
  constexpr int kThreads = 64;  // the servers' pools
  ScriptedResponse held = ScriptedResponse::text(200, "");
  held.head_delay = 300ms;
  for (int i = 0; i < kThreads; ++i) script.push(held);
  std::vector<std::thread> clients;
  for (int i = 0; i < kThreads; ++i)
    clients.emplace_back([port = server.port(), &path] { get_and_close(port, path); });
  for (std::thread& client : clients) client.join();
  server.forget_requests();
}

// The memory of `root` (when it is this process) and of the web processes under it.
void measure_tree(pid_t root, Sample& s) {
  const auto tree = tree_of(root);
  const TreeMemory memory = tree_memory(tree);
  for (size_t i = 0; i < tree.size() && i < memory.processes.size(); ++i) {
    if (tree[i].pid == getpid()) {
      s.main_distinct = memory.processes[i].resident_mib;
      s.main_rss = vm_rss_mib(tree[i].pid);
      s.main_largest = largest_of(memory.processes[i]);
    } else if (tree[i].name.starts_with("WebKitWebProces")) {
      s.web_distinct += memory.processes[i].resident_mib;
      s.web_rss += vm_rss_mib(tree[i].pid);
      ++s.web_processes;
      s.web_largest = largest_of(memory.processes[i]);
    }
  }
}

bool measured_after(const GrowthOptions& options, int run) {
  return run >= options.warm_up && (run - options.warm_up) % options.every == 0;
}

// The bare program taking the same answers as text at the same pace, each in place of the one
// before: what the engine keeps of a run where none of the program's scripts runs. Its web
// process is measured as the program's are.
Result<std::vector<Sample>> bare_samples(const GrowthOptions& options, XSession& x) {
  testing::RefusingPort proxy;
  SpawnedProgram bare;
  if (auto window = start_bare_webview(bare, proxy.origin(), {"--stream"}, x); !window)
    return fail(window.error());
  std::vector<Sample> samples;
  for (int run = 1; run <= options.runs; ++run) {
    if (!bare.write_line("clear")) return fail("the bare program left");
    const auto seed = static_cast<uint32_t>(run);
    // Lines are what it reads: line feeds go as spaces, the bytes stay the same.
    std::string text = shaped_answer("sections", kAnswerBytes, seed);
    for (char& c : text)
      if (c == '\n') c = ' ';
    size_t bytes = 0;
    for (const std::string& piece : shaped_pieces(text, 20, 200, seed)) {
      if (!bare.write_line(piece)) return fail("the bare program left");
      bytes += piece.size();
      if (bytes >= kBytesPerGap) {
        std::this_thread::sleep_for(kGap);
        bytes = 0;
      }
    }
    if (!bare.write_line("sync")) return fail("the bare program left");
    const auto synced = bare.read_line(30'000);
    if (!synced || *synced != "synced") return fail("the bare program did not take the text in");
    if (measured_after(options, run)) {
      std::this_thread::sleep_for(options.settle);
      Sample s;
      s.runs = run;
      measure_tree(bare.pid(), s);
      samples.push_back(s);
    }
  }
  (void)bare.write_line("end");
  if (samples.size() < 2) return fail("fewer than two measurements: too few runs");
  return samples;
}

// The second half of the measurements: growth that goes on there is no warming up.
std::vector<Sample> late(const std::vector<Sample>& samples) {
  std::vector<Sample> out;
  for (const Sample& s : samples)
    if (s.runs >= samples.back().runs / 2) out.push_back(s);
  return out;
}

class GrowthBench : public TimedBench<GrowthOptions> {
 public:
  GrowthBench(const GrowthOptions& options, XSession& x) : TimedBench(options, x, kLimit) {}

  Result<std::vector<Figure>> drive() {
    TestAppProcess selection(kSelection, "velorin-bench-growth");
    auto source = result_page_and(selection);
    if (!source) return fail(source.error());
    source_window_ = *source;
    occupy_server_threads(bench_.gemini.server(), bench_.gemini.root_route(), "/");
    occupy_server_threads(bench_.service.server(), bench_.service.ping(), "/velorin/v1/ping");
    // Reading the page maps takes a few MiB of this process's own, which its allocator keeps
    // once freed: read once before the runs, so that every measurement counts the same.
    if (auto first = measure(0); !first) return fail(first.error());

    std::vector<Sample> samples;
    for (int run = 1; run <= options_.runs; ++run) {
      const bool cancelled = run % kCancelEvery == 0;
      if (auto done = answer(run, cancelled); !done)
        return fail(
            fmt::format("run {}{}: {}", run, cancelled ? " (cancelled)" : "", done.error()));
      (void)selection.copies();  // reads what it printed, so that its pipe never fills
      if (measured_after(options_, run)) {
        auto sample = measure(run);
        if (!sample) return fail(sample.error());
        samples.push_back(*sample);
      }
    }
    if (samples.size() < 2) return fail("fewer than two measurements: too few runs");
    auto after_storm = storm(options_.runs);
    if (!after_storm) return fail("the storm of presses: " + after_storm.error());

    std::string lines;
    for (const Sample& s : samples)
      lines += fmt::format(
          "\n#   after {:4} runs: main {:.1f} MiB distinct, {:.1f} resident, heap {:.1f} in use; "
          "{} web process(es) {:.1f} distinct, {:.1f} resident; {:.0f} page elements",
          s.runs, s.main_distinct, s.main_rss, s.main_heap, s.web_processes, s.web_distinct,
          s.web_rss, s.nodes);
    // Where it went: the largest mappings at the first measurement and at the last.
    for (const Sample* s : {&samples.front(), &samples.back()})
      lines += fmt::format("\n#   largest after {} runs: main: {}; web: {}", s->runs,
                           s->main_largest, s->web_largest);
    const Sample& last = samples.back();
    lines += fmt::format(
        "\n#   then {} presses in quick succession: main {:+.1f} MiB distinct, {:+.1f} resident, "
        "heap {:+.1f} in use; web {:+.1f} distinct, {:+.1f} resident",
        kStormPresses, after_storm->main_distinct - last.main_distinct,
        after_storm->main_rss - last.main_rss, after_storm->main_heap - last.main_heap,
        after_storm->web_distinct - last.web_distinct, after_storm->web_rss - last.web_rss);
    print_note(fmt::format("memory over {} runs (every {}th cancelled while it streams):{}",
                           options_.runs, kCancelEvery, lines));
    const std::string unit = "MiB/100 runs";
    return std::vector<Figure>{
        {"growth_main_distinct", unit, {per_100_runs(samples, &Sample::main_distinct)}},
        {"growth_main_rss", unit, {per_100_runs(samples, &Sample::main_rss)}},
        {"growth_main_heap", unit, {per_100_runs(samples, &Sample::main_heap)}},
        {"growth_web_distinct", unit, {per_100_runs(samples, &Sample::web_distinct)}},
        {"growth_web_rss", unit, {per_100_runs(samples, &Sample::web_rss)}},
        {"growth_page_nodes", "nodes/100 runs", {per_100_runs(samples, &Sample::nodes)}},
        {"growth_main_distinct_late", unit, {per_100_runs(late(samples), &Sample::main_distinct)}},
        {"growth_main_rss_late", unit, {per_100_runs(late(samples), &Sample::main_rss)}},
        {"growth_main_heap_late", unit, {per_100_runs(late(samples), &Sample::main_heap)}},
        {"growth_web_distinct_late", unit, {per_100_runs(late(samples), &Sample::web_distinct)}}};
  }

 private:
  std::optional<PageAnswer> call_page(const char* body, std::optional<std::string> marker = {}) {
    return answer_within(
        bench::call_page(main_loop(), *bench_.view_host, "result", body, std::move(marker)),
        kLimit);
  }

  // One summary run through the hotkey; `cancelled`: stopped from the window while it streams.
  Status<> answer(int run, bool cancelled) {
    hide_window(*bench_.app, WindowId::Result);
    if (auto front = bring_to_front(bench_.app->platform(), source_window_); !front) return front;
    const auto seed = static_cast<uint32_t>(run);
    const std::string marker = fmt::format(" Growthend{}", run);
    const std::string text = shaped_answer("sections", kAnswerBytes, seed);
    bench_.gemini.stream().push(
        paced_answer(shaped_pieces(text, 20, 200, seed), marker, cancelled));
    bench_.events.reset();
    const size_t cut_before = bench_.gemini.server().disconnects();
    if (auto pressed = x_.press_ctrl_shift(XK_1); !pressed) return fail(pressed.error());
    if (cancelled) {
      // "streaming" true: the marker ends the first half, which is all that comes.
      const std::string wait = std::string("const streaming = true;") + kWaitForMarker;
      const auto shown = call_page(wait.c_str(), marker.substr(1));
      if (!shown || !shown->ok) return fail("the page did not show the first half");
      const auto pressed = call_page(kCancel);
      if (!pressed || !pressed->ok || pressed->value != "true")
        return fail("the page had no cancel button");
      if (!bench_.gemini.server().wait_for_disconnects(cut_before + 1))
        return fail("the cancelled run did not let go of its stream");
    } else {
      std::optional<std::string> end;
      for (int i = 0; i < 4 && !end; ++i) end = bench_.events.wait_end();
      if (!end || !end->starts_with("run:done"))
        return fail("the run did not end well" + (end ? ": " + *end : std::string()));
      const std::string wait = std::string("const streaming = false;") + kWaitForMarker;
      const auto shown = call_page(wait.c_str(), marker.substr(1));
      if (!shown || !shown->ok) return fail("the page did not show the finished answer");
    }
    // What the fake server and the command recorder keep of each run is the benchmark's, not
    // the program's.
    bench_.gemini.server().forget_requests();
    bench_.program->forget_calls();
    return ok();
  }

  // kStormPresses hotkeys in quick succession, each run stopping the one before, measured once
  // the last has ended.
  Result<Sample> storm(int runs_before) {
    hide_window(*bench_.app, WindowId::Result);
    if (auto front = bring_to_front(bench_.app->platform(), source_window_); !front)
      return fail(front.error());
    for (int i = 1; i <= kStormPresses; ++i) {
      const auto seed = static_cast<uint32_t>(runs_before + i);
      const std::string text = shaped_answer("sections", kAnswerBytes, seed);
      bench_.gemini.stream().push(
          paced_answer(shaped_pieces(text, 20, 200, seed), " Stormend", false));
    }
    for (int i = 0; i < kStormPresses; ++i) {
      if (auto pressed = x_.press_ctrl_shift(XK_1); !pressed) return fail(pressed.error());
      std::this_thread::sleep_for(50ms);
    }
    std::this_thread::sleep_for(3s);  // the last run's answer, a few hundred milliseconds long
    bench_.gemini.server().forget_requests();
    bench_.program->forget_calls();
    return measure(runs_before + kStormPresses);
  }

  Result<Sample> measure(int runs) {
    // The page settles (its last frames, the engine's work after them) before it is measured.
    hide_window(*bench_.app, WindowId::Result);
    std::this_thread::sleep_for(options_.settle);
    Sample s;
    s.runs = runs;
    const auto nodes = call_page(kNodes);
    if (!nodes || !nodes->ok) return fail("the result page did not count its elements");
    s.nodes = std::stod(nodes->value);
    const struct mallinfo2 heap = mallinfo2();
    s.main_heap = static_cast<double>(heap.uordblks + heap.hblkhd) / kMiB;
    measure_tree(getpid(), s);
    return s;
  }

  NativeWindow source_window_ = 0;
};

}  // namespace

Result<std::vector<Figure>> measure_memory_growth(const GrowthOptions& options, XSession& x) {
  auto bare = bare_samples(options, x);
  if (!bare) return fail("bare program: " + bare.error());
  std::string lines;
  for (const Sample& s : *bare)
    lines += fmt::format(
        "\n#   after {:4} runs: {} web process(es) {:.1f} MiB distinct, {:.1f} resident", s.runs,
        s.web_processes, s.web_distinct, s.web_rss);
  print_note("the bare program over the same answers:" + lines);
  auto figures = run_in_process(std::make_unique<GrowthBench>(options, x));
  if (!figures) return fail(figures.error());
  const std::string unit = "MiB/100 runs";
  figures->push_back(
      {"bare_growth_web_distinct", unit, {per_100_runs(*bare, &Sample::web_distinct)}});
  figures->push_back({"bare_growth_web_rss", unit, {per_100_runs(*bare, &Sample::web_rss)}});
  figures->push_back(
      {"bare_growth_web_distinct_late", unit, {per_100_runs(late(*bare), &Sample::web_distinct)}});
  return figures;
}

}  // namespace velorin::bench
