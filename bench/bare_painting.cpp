/*
 * Starts the bare WebKitGTK program and measures how soon a line of text leads to a drawn frame,
 * and what CPU time streams of several sizes cost. start_bare_webview gives back a window only
 * after the program has reported its page loaded; the answer benchmark starts its bare program
 * through it too. measure_bare_painting does the frame rounds first and then the streams in one
 * process without clearing the page, so the text keeps growing from one size to the next.
 */
#include "bare_painting.h"

#include <fmt/format.h>
#include <unistd.h>

#include <thread>

#include "drive.h"
#include "process_tree.h"
#include "stream_shape.h"
#include "support/dead_ports.h"
#include "x_session.h"

namespace velorin::bench {
namespace {

using namespace std::chrono_literals;

}  // namespace

Result<unsigned long> start_bare_webview(SpawnedProgram& bare, const std::string& proxy,
                                         const std::vector<std::string>& args, XSession& x) {
  SpawnedProgram::Options options;
  options.program = BARE_WEBVIEW;
  options.args = args;
  options.proxy = proxy;
  // Both pipes are needed: lines go in on standard input, and "ready" and "synced" come back on
  // standard output.
  options.pipe_stdin = true;
  options.pipe_stdout = true;
  if (auto started = bare.start(options); !started) return fail(started.error());
  const auto ready = bare.read_line(60'000);
  if (!ready || !ready->starts_with("ready"))
    return fail("the bare program did not load its page:\n" + bare.log());
  std::vector<unsigned long> shown;
  for (int i = 0; shown.empty(); ++i) {
    // 200 looks 25 ms apart, so about 5 seconds; "ready" tells of the loaded page, not of a window
    // on the screen.
    if (i == 200) return fail("the bare program's window was not shown");
    std::this_thread::sleep_for(25ms);
    shown = x.shown_windows_of(bare.pid());
  }
  return shown.front();
}

Result<std::vector<Figure>> measure_bare_painting(XSession& x, int rounds) {
  testing::RefusingPort proxy;
  SpawnedProgram bare;
  auto window = start_bare_webview(bare, proxy.origin(), {"--stream"}, x);
  if (!window) return fail(window.error());
  if (auto framed = x.watch_frames(*window); !framed) return fail(framed.error());
  std::this_thread::sleep_for(500ms);  // its first frames drawn

  Figure pixels{"bare_first_byte_to_pixels", "ms", {}};
  x.read_pixels(false);
  for (int round = 0; round < rounds; ++round) {
    // The wait below takes any frame, so those of the round before must be dropped before the
    // clock starts. The 100 ms at the end of a round lets its late frames arrive before this.
    x.clear_frames();
    const Instant sent = std::chrono::steady_clock::now();
    if (!bare.write_line(fmt::format(" Answerprobe{}", round)))
      return fail("the bare program left");
    const auto frame = x.wait_frame([](const Frame&) { return true; }, 10s);
    if (!frame) return fail("the bare program drew no frame for its text");
    pixels.samples.push_back(ms_between(sent, frame->at));
    std::this_thread::sleep_for(100ms);
  }
  x.read_pixels(true);
  std::vector<Figure> figures{pixels};

  for (size_t size : kStreamSizes) {
    const auto tree = tree_of(bare.pid());
    const TreeSample before = sample_tree(tree);
    const std::string piece = stream_piece(size / kStreamPieces);
    for (int i = 0; i < kStreamPieces; ++i) {
      if (!bare.write_line(piece)) return fail("the bare program left");
      std::this_thread::sleep_for(kStreamGap);
    }
    // "synced" comes back once the lines before it are in the page, so the second sample covers
    // the whole stream and not only the writing.
    if (!bare.write_line("sync")) return fail("the bare program left");
    const auto synced = bare.read_line(120'000);
    if (!synced || *synced != "synced") return fail("the bare program did not take the text in");
    std::this_thread::sleep_for(300ms);  // its last frame
    const TreeSample after = sample_tree(tree_of(bare.pid()));
    const double seconds = static_cast<double>(after.cpu_ticks - before.cpu_ticks) /
                           static_cast<double>(sysconf(_SC_CLK_TCK));
    // One sample per size, whatever `rounds` is.
    figures.push_back(Figure{"bare_stream_cpu_" + stream_size_name(size), "s", {seconds}});
  }
  (void)bare.write_line("end");
  return figures;
}

}  // namespace velorin::bench
