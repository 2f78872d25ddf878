/*
 * Measures how fast and at what CPU cost long streamed answers reach a page, first in the bare web
 * view and then in the whole program. Both sides build their texts with shaped_answer and cut them
 * with shaped_pieces from the seeds 1, 2 and so on, so a round sees the same answer on each side.
 * AnswerBench queues a paced reply on the fake server, presses the hotkey, waits for the run's end
 * event and then for the page. bare_answers writes the pieces to the bare program's input, as text
 * and as HTML made beforehand by node. CPU figures are tick differences over a process tree.
 */
#include "answer_streaming.h"

#include <X11/keysym.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>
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
    "Velorin benchmark selection: a text that the summary mode is asked to read at length.";
// Given to TimedBench, and also the longest wait for one page call's answer.
constexpr auto kLimit = 60s;
// The smallest stays first: a run with a single round measures kSizes[0] and skips what is larger.
constexpr size_t kSizes[] = {20'000, 60'000, 200'000};
// 400 KB/s: the bytes of 5 ms go out together, each piece an event of its own.
constexpr auto kGap = 5ms;
constexpr size_t kBytesPerGap = 2'000;

// Whole thousands, rounded down: 20'000 gives "20kb". Two sizes within the same thousand would
// share a figure name.
std::string size_name(size_t size) {
  return std::to_string(size / 1'000) + "kb";
}

// Resolves with the page's wall-clock time (ms since the epoch) once the result view shows a
// finished run (the copy button of its footer) whose content holds the marker.
constexpr const char* kWaitForFinish =
    "return new Promise((resolve) => {"
    "  const now = () => performance.timeOrigin + performance.now();"
    "  const done = () => document.querySelector('.foot .icon-btn') !== null &&"
    "    (document.querySelector('.content')?.textContent.includes(marker) ?? false);"
    "  if (done()) { resolve(now()); return; }"
    "  const observer = new MutationObserver(() => {"
    "    if (done()) { observer.disconnect(); resolve(now()); }"
    "  });"
    "  observer.observe(document, {subtree: true, childList: true, characterData: true});"
    "});";
// The answer's events in batches kBytesPerGap long, kGap apart; the marker ends the last piece.
ScriptedResponse paced_answer(const std::vector<std::string>& pieces, const std::string& marker) {
  ScriptedResponse answer = ScriptedResponse::event_stream({});
  std::string batch;
  size_t bytes = 0;
  for (size_t i = 0; i < pieces.size(); ++i) {
    const bool last = i + 1 == pieces.size();
    // The marker rides on the last piece, so an empty list of pieces would give an answer with
    // neither events nor marker.
    batch += testing::gemini_answer_event(last ? pieces[i] + marker : pieces[i], last);
    bytes += pieces[i].size();
    // A batch closes with the piece that reaches the limit, so it can run over by nearly one
    // piece: 1,999 bytes and then a piece of 200 make 2,199. The marker's bytes are not counted.
    if (bytes >= kBytesPerGap || last) {
      answer.chunks.push_back(ScriptedChunk{kGap, std::move(batch), nullptr});
      // A moved-from string holds an unspecified value; clearing it makes the next batch start
      // empty.
      batch.clear();
      bytes = 0;
    }
  }
  return answer;
}

struct StreamTimes {
  double finish_ms = 0;
  double cpu_s = 0;
};

class AnswerBench : public TimedBench<DesktopOptions> {
 public:
  AnswerBench(const DesktopOptions& options, XSession& x) : TimedBench(options, x, kLimit) {}

  Result<std::vector<Figure>> drive() {
    TestAppProcess selection(kSelection, "velorin-bench-answers");
    auto source = result_page_and(selection);
    if (!source) return fail(source.error());
    // Set before the first stream(), since each run brings this window to the front.
    source_window_ = *source;

    std::vector<Figure> figures;
    // One run first, not counted: the first renders of the page.
    if (auto warm = stream("sections", 20'000, 20, 200, 99); !warm) return fail(warm.error());
    for (std::string_view shape : kAnswerShapes) {
      for (size_t size : kSizes) {
        if (options_.rounds < 2 && size > kSizes[0]) continue;
        Figure finish{fmt::format("answer_{}_{}_finish", shape, size_name(size)), "ms", {}};
        Figure cpu{fmt::format("answer_{}_{}_cpu", shape, size_name(size)), "s", {}};
        for (int round = 0; round < options_.rounds; ++round) {
          // Seeds start at 1 because ShapeRandom turns 0 into 1: rounds seeded 0 and 1 would
          // stream the same answer.
          auto times = stream(shape, size, 20, 200, static_cast<uint32_t>(round + 1));
          if (!times) return fail(fmt::format("{} of {} bytes: {}", shape, size, times.error()));
          finish.samples.push_back(times->finish_ms);
          cpu.samples.push_back(times->cpu_s);
        }
        figures.push_back(finish);
        figures.push_back(cpu);
      }
    }
    // Pieces of 1 to 11 bytes average 6 against 110 for 20 to 200, so about 10,000 events carry
    // what some 550 carry above. Size and seeds match answer_sections_60kb, which leaves the piece
    // length as the difference.
    Figure small{"answer_sections_60kb_small_pieces_cpu", "s", {}};
    for (int round = 0; round < options_.rounds; ++round) {
      auto times = stream("sections", 60'000, 1, 11, static_cast<uint32_t>(round + 1));
      if (!times) return fail("sections in small pieces: " + times.error());
      small.samples.push_back(times->cpu_s);
    }
    figures.push_back(small);
    hide_window(*bench_.app, WindowId::Result);
    return figures;
  }

 private:
  // The marker is what the script in `body` reads under that name; scripts that don't use it can
  // leave it out.
  std::optional<PageAnswer> call_page(const char* body, std::optional<std::string> marker = {}) {
    return answer_within(
        bench::call_page(main_loop(), *bench_.view_host, "result", body, std::move(marker)),
        kLimit);
  }

  // One summary run whose answer is the shape, streamed in pieces of `min` to `max` bytes.
  Result<StreamTimes> stream(std::string_view shape, size_t size, size_t min, size_t max,
                             uint32_t seed) {
    // The result window goes away and the source window comes forward before the hotkey, so that
    // the run starts from the selection there. A failed activation gets 200 ms more, 400 ms in
    // total.
    hide_window(*bench_.app, WindowId::Result);
    if (!bench_.app->platform().foreground.activate(source_window_))
      std::this_thread::sleep_for(200ms);
    std::this_thread::sleep_for(200ms);
    // A number of its own for each run keeps text left from an earlier run from ending the wait.
    // Numbers only rise, so the marker waited for is never the start of an older one.
    const std::string marker = fmt::format(" Streamend{}", ++runs_);
    const std::string text = shaped_answer(shape, size, seed);
    // The reply has to be queued before the key press that makes the program ask for it.
    bench_.gemini.stream().push(paced_answer(shaped_pieces(text, min, max, seed), marker));
    bench_.events.reset();
    const TreeSample before = sample_tree(tree_of(getpid()));
    auto pressed = x_.press_ctrl_shift(XK_1);
    if (!pressed) return fail(pressed.error());
    std::optional<std::string> end;
    for (int i = 0; i < 6 && !end; ++i) end = bench_.events.wait_end();
    // An end of another kind than "run:done" fails the benchmark rather than adding a sample.
    if (!end || !end->starts_with("run:done")) return fail("the run did not end well");
    const auto ended = bench_.events.end_wall();
    // Drops the leading space, " Streamend3" to "Streamend3", so the match doesn't depend on how
    // the page lays out white space.
    const auto shown = call_page(kWaitForFinish, marker.substr(1));
    if (!shown || !shown->ok || !ended) return fail("the page did not show the finished answer");
    const double page_ms = std::stod(shown->value);
    std::this_thread::sleep_for(300ms);  // its last frames
    const TreeSample after = sample_tree(tree_of(getpid()));
    // Wall-clock time since the epoch, because the page reports performance.timeOrigin plus its
    // own clock, which a steady clock here could not be subtracted from.
    const double ended_ms =
        std::chrono::duration<double, std::milli>(ended->time_since_epoch()).count();
    // page_ms was taken before the 300 ms pause, so the pause counts in the CPU figure but not in
    // the finish. Ticks are divided by the ticks per second: at 100 a second, 57 ticks are 0.57 s.
    return StreamTimes{page_ms - ended_ms, static_cast<double>(after.cpu_ticks - before.cpu_ticks) /
                                               static_cast<double>(sysconf(_SC_CLK_TCK))};
  }

  NativeWindow source_window_ = 0;
  // The uncounted warm-up takes 1, so the first measured run ends in "Streamend2".
  int runs_ = 0;
};

// A Markdown answer's finished HTML in the parts web/bench/blocks.mjs cuts it into: the offset in
// the answer where each is complete, and the part as the bare program takes it (["block", html]
// or ["into", html], JSON).
struct HtmlPart {
  // Compared with a sum of piece sizes in bytes; the answers are ASCII, so character and byte
  // offsets agree.
  size_t end = 0;
  std::string json;
};

// Hands the answer to node through a temporary file and reads back lines of the form "<end> <kind>
// <html as JSON>". The line `412 block "<p>Hi</p>"` becomes end 412 and json
// `["block","<p>Hi</p>"]`. No parts at all is an error.
Result<std::vector<HtmlPart>> finished_html(const std::string& text) {
  // mkstemp writes the final name over the X's, so this must be a writable array.
  char path[] = "/tmp/velorin-bench-answer-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return fail("no file for the answer could be made");
  // After a short write node is not started; the parts stay empty and the error at the end reports
  // it.
  const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  std::vector<HtmlPart> parts;
  const std::string command =
      fmt::format("node '{}/web/bench/blocks.mjs' '{}'", VELORIN_SOURCE_DIR, path);
  FILE* node = written ? popen(command.c_str(), "r") : nullptr;
  if (node) {
    std::string out;
    char buffer[65536];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, node)) > 0;) out.append(buffer, n);
    const int status = pclose(node);
    // A non-zero exit status skips the parsing, so output cut short by a failure is not used.
    for (size_t at = 0; status == 0 && at < out.size();) {
      const size_t line_end = out.find('\n', at);
      const std::string line = out.substr(at, line_end - at);
      at = line_end == std::string::npos ? out.size() : line_end + 1;
      const size_t space = line.find(' ');
      const size_t kind_end = line.find(' ', space + 1);
      // Also catches a line without any space: npos + 1 wraps to 0, the second search fails too,
      // and stoul never sees the line.
      if (kind_end == std::string::npos) continue;
      parts.push_back(
          HtmlPart{std::stoul(line.substr(0, space)),
                   fmt::format("[\"{}\",{}]", line.substr(space + 1, kind_end - space - 1),
                               line.substr(kind_end + 1))});
    }
  }
  unlink(path);
  if (parts.empty()) return fail("node web/bench/blocks.mjs gave no HTML (is node on the PATH?)");
  return parts;
}

// The bare program taking the same bytes as text, in the same pieces at the same pace; and the
// finished HTML of the Markdown shapes, each part as soon as the pieces sent hold it whole (the
// parts a piece completes in one page call, so never more calls than the text takes).
Result<std::vector<Figure>> bare_answers(XSession& x, int rounds) {
  // Declared before the program that is given its address, so it is destroyed after it.
  testing::RefusingPort proxy;
  SpawnedProgram bare;
  auto window = start_bare_webview(bare, proxy.origin(), {"--stream"}, x);
  if (!window) return fail(window.error());
  std::this_thread::sleep_for(500ms);
  // One run: the page emptied, the lines of each piece sent at the pieces' pace, then the CPU
  // from the first piece until the page holds every line and 300 ms after.
  auto run = [&](const std::vector<std::string>& pieces, auto&& lines_of, Figure& finish,
                 Figure& cpu) -> Status<> {
    if (!bare.write_line("clear")) return fail("the bare program left");
    std::this_thread::sleep_for(100ms);
    // Sampled after the page was emptied and had 100 ms to settle, which keeps the clearing out of
    // the CPU figure.
    const TreeSample before = sample_tree(tree_of(bare.pid()));
    size_t bytes = 0;
    for (const std::string& piece : pieces) {
      for (const std::string& line : lines_of(piece))
        if (!bare.write_line(line)) return fail("the bare program left");
      // Counts the answer's bytes, not those of the lines sent, so the HTML runs keep the text's
      // pace even where a piece completes no part and sends nothing.
      bytes += piece.size();
      if (bytes >= kBytesPerGap) {
        std::this_thread::sleep_for(kGap);
        bytes = 0;
      }
    }
    const Instant sent = std::chrono::steady_clock::now();
    if (!bare.write_line("sync")) return fail("the bare program left");
    const auto synced = bare.read_line(120'000);
    if (!synced || *synced != "synced") return fail("the bare program did not take the text in");
    finish.samples.push_back(ms_between(sent, std::chrono::steady_clock::now()));
    std::this_thread::sleep_for(300ms);
    const TreeSample after = sample_tree(tree_of(bare.pid()));
    cpu.samples.push_back(static_cast<double>(after.cpu_ticks - before.cpu_ticks) /
                          static_cast<double>(sysconf(_SC_CLK_TCK)));
    return ok();
  };
  constexpr std::string_view kMarkdownShapes[] = {"sections", "list", "paragraph"};
  std::vector<Figure> figures;
  for (size_t size : kSizes) {
    if (rounds < 2 && size > kSizes[0]) continue;
    Figure finish{"bare_answer_" + size_name(size) + "_finish", "ms", {}};
    Figure cpu{"bare_answer_" + size_name(size) + "_cpu", "s", {}};
    // Two figures per shape, finish at 2 * i and CPU at 2 * i + 1; the runs below index them that
    // way, so the order of the push_back calls matters.
    std::vector<Figure> html;
    for (std::string_view shape : kMarkdownShapes) {
      html.push_back({fmt::format("bare_html_{}_{}_finish", shape, size_name(size)), "ms", {}});
      html.push_back({fmt::format("bare_html_{}_{}_cpu", shape, size_name(size)), "s", {}});
    }
    for (int round = 0; round < rounds; ++round) {
      const auto seed = static_cast<uint32_t>(round + 1);
      // Lines are what it reads: line feeds go as spaces, the bytes stay the same.
      std::string text = shaped_answer("sections", size, seed);
      for (char& c : text)
        if (c == '\n') c = ' ';
      auto as_text = [](const std::string& piece) { return std::vector<std::string>{piece}; };
      if (auto done = run(shaped_pieces(text, 20, 200, seed), as_text, finish, cpu); !done)
        return fail(done.error());
      for (size_t i = 0; i < std::size(kMarkdownShapes); ++i) {
        const std::string answer = shaped_answer(kMarkdownShapes[i], size, seed);
        // Node does its work here, before run() takes its first sample, so making the HTML is not
        // measured.
        auto parts = finished_html(answer);
        if (!parts) return fail(parts.error());
        size_t at = 0, next = 0;
        // Keeps its place across the pieces of one run. With parts ending at 150, 180 and 400, a
        // piece that moves `at` from 140 to 190 sends the first two in one "html [...]" line. It
        // stops at the first part not yet whole, so it relies on rising ends.
        auto complete = [&](const std::string& piece) {
          at += piece.size();
          std::string line;
          for (; next < parts->size() && (*parts)[next].end <= at; ++next)
            line += (line.empty() ? "html [" : ",") + (*parts)[next].json;
          return line.empty() ? std::vector<std::string>{} : std::vector<std::string>{line + "]"};
        };
        if (auto done =
                run(shaped_pieces(answer, 20, 200, seed), complete, html[2 * i], html[2 * i + 1]);
            !done)
          return fail(done.error());
      }
    }
    figures.push_back(finish);
    figures.push_back(cpu);
    figures.insert(figures.end(), html.begin(), html.end());
  }
  (void)bare.write_line("end");
  return figures;
}

}  // namespace

// The bare program is a local of bare_answers and so is gone before the whole program starts. A
// failure on either side returns an error and no figures.
Result<std::vector<Figure>> measure_answer_streaming(const DesktopOptions& options, XSession& x) {
  auto bare = bare_answers(x, options.rounds);
  if (!bare) return fail("bare program: " + bare.error());
  auto program = run_in_process(std::make_unique<AnswerBench>(options, x));
  if (!program) return fail(program.error());
  std::vector<Figure> figures = std::move(*bare);
  figures.insert(figures.end(), program->begin(), program->end());
  return figures;
}

}  // namespace velorin::bench
