#include "desktop_latency.h"

#include <X11/keysym.h>
#include <fmt/format.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "app/startup.h"
#include "base/executor.h"
#include "commands/dispatcher.h"
#include "core/app.h"
#include "core/appconfig/assets.h"
#include "core/appconfig/permissions.h"
#include "core/credentials.h"
#include "core/settings.h"
#include "core/windows.h"
#include "drive.h"
#include "net/curl_client.h"
#include "page_call.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/webview_host.h"
#include "process_tree.h"
#include "stream_shape.h"
#include "support/desktop/in_process_program.h"
#include "support/fake_gemini.h"
#include "support/fake_service.h"
#include "support/test_app/test_app_process.h"
#include "timed_windows.h"
#include "x_session.h"

namespace velorin::bench {
namespace {

using namespace std::chrono_literals;
using testing::Gate;
using testing::ScriptedChunk;
using testing::ScriptedResponse;
using testing::TestAppProcess;

constexpr const char* kSelection =
    "Velorin benchmark selection: a short paragraph that the summary mode is asked to read.";
constexpr auto kLimit = 10s;
// The first shows of the result window after start-up take several times longer than later ones
// (first renders of the page, first connection): they are left out of the figures.
constexpr int kWarmUpRounds = 3;  // for any one step; a step that takes longer has failed

// Resolves, once the page's text holds the marker, with two wall-clock times (ms since the
// epoch): when the page saw the text there, and the start of the next frame, whose rendering
// update draws it.
constexpr const char* kWaitForText =
    "return new Promise((resolve) => {"
    "  const now = () => performance.timeOrigin + performance.now();"
    "  const has = () => document.body !== null && document.body.textContent.includes(marker);"
    "  const seen = () => { const at = now(); requestAnimationFrame(() => resolve([at, now()])); };"
    "  if (has()) { seen(); return; }"
    "  const observer = new MutationObserver(() => {"
    "    if (has()) { observer.disconnect(); seen(); }"
    "  });"
    "  observer.observe(document, {subtree: true, childList: true, characterData: true});"
    "});";
// Resolves at the page's next animation frame; a hidden page has none.
constexpr const char* kNextFrame =
    "return new Promise((resolve) => requestAnimationFrame(() => "
    "resolve(document.visibilityState)));";
constexpr const char* kPing = "return true;";

struct GateOpener {
  std::shared_ptr<Gate> gate;
  ~GateOpener() { gate->open(); }
};

struct RoundTimes {
  double hotkey_to_shown = 0;
  double hotkey_to_frame = 0;
  double first_byte_to_emit = 0;
  double first_byte_to_page = 0;
  double hotkey_to_new_frame = 0;  // on screen, by X Damage
  double stale_frames = 0;         // frames of the previous run's answer before that
  double first_byte_to_pixels = 0;
};

double wall_ms(std::chrono::system_clock::time_point t) {
  return std::chrono::duration<double, std::milli>(t.time_since_epoch()).count();
}

class DesktopBench : public TimedBench<DesktopOptions> {
 public:
  DesktopBench(const DesktopOptions& options, XSession& x) : TimedBench(options, x, kLimit) {}

 private:
  // A script function called in the result page, from the driver thread.
  std::future<PageAnswer> call_page(const char* body, std::optional<std::string> marker = {}) {
    return bench::call_page(main_loop(), *bench_.view_host, "result", body, std::move(marker));
  }

  static std::optional<PageAnswer> wait(std::future<PageAnswer>& answer) {
    if (answer.wait_for(kLimit) != std::future_status::ready) return std::nullopt;
    return answer.get();
  }

  // A watch for the hidden page's next frame, in place once this returns. A page that was just
  // hidden may still draw a last frame; the watch is set again until it stays quiet.
  Result<std::future<PageAnswer>> watch_next_frame() {
    for (int attempt = 0; attempt < 5; ++attempt) {
      auto frame = call_page(kNextFrame);
      auto ping = call_page(kPing);
      if (!wait(ping)) return fail("the result page does not answer");
      if (frame.wait_for(50ms) == std::future_status::timeout) return frame;
    }
    return fail("the hidden result page keeps drawing frames");
  }

 public:
  // The driver thread.
  Result<std::vector<Figure>> drive() {
    MainLoop& loop = bench_.app->platform().main_loop;
    if (auto loaded = wait_page_loaded(loop, *bench_.view_host, "result"); !loaded)
      return fail(loaded.error());
    auto handle =
        loop.invoke([&] { return bench_.app->platform().windows.native_handle("result"); });
    if (!handle) return fail("the result window has no X window: " + handle.error());
    result_window_ = *handle;

    TestAppProcess selection(kSelection, "velorin-bench-selection");
    if (!selection.started() || !selection.wait_ready())
      return fail("the test application did not start (build velorin_test_app)");
    source_window_ = selection.window();
    x_.watch(result_window_);
    if (auto framed = x_.watch_frames(result_window_); !framed) return fail(framed.error());

    Figure shown{"hotkey_to_result_shown", "ms", {}};
    Figure framed{"hotkey_to_result_first_frame", "ms", {}};
    Figure emitted{"first_byte_to_run_text_emit", "ms", {}};
    Figure painted{"first_byte_to_text_in_page", "ms", {}};
    Figure pixels{"first_byte_to_pixels", "ms", {}};
    Figure new_frame{"hotkey_to_new_run_on_screen", "ms", {}};
    Figure stale{"stale_frames_after_hotkey", "frames", {}};
    Figure first_shown{"first_hotkey_to_result_shown", "ms", {}};
    Figure first_frame{"first_hotkey_to_run_on_screen", "ms", {}};
    for (int round = 0; round < kWarmUpRounds + options_.rounds; ++round) {
      auto times = measure_round(round);
      if (!times) return fail(fmt::format("round {}: {}", round, times.error()));
      if (round == 0) {
        // The first hotkey after start-up: the same goal as every later one.
        first_shown.samples.push_back(times->hotkey_to_shown);
        first_frame.samples.push_back(times->hotkey_to_new_frame);
      }
      // Stale frames count from the second round on: only then is there an earlier answer.
      if (round > 0) stale.samples.push_back(times->stale_frames);
      if (round < kWarmUpRounds) continue;
      shown.samples.push_back(times->hotkey_to_shown);
      framed.samples.push_back(times->hotkey_to_frame);
      emitted.samples.push_back(times->first_byte_to_emit);
      painted.samples.push_back(times->first_byte_to_page);
      pixels.samples.push_back(times->first_byte_to_pixels);
      new_frame.samples.push_back(times->hotkey_to_new_frame);
    }
    std::vector<Figure> figures{shown,   framed, new_frame,   stale,      emitted,
                                painted, pixels, first_shown, first_frame};
    for (size_t size : kStreamSizes) {
      auto cpu = stream_cpu(size);
      if (!cpu) return fail(fmt::format("streaming {} bytes: {}", size, cpu.error()));
      figures.push_back(Figure{"stream_cpu_" + stream_size_name(size), "s", {*cpu}});
    }
    hide_window(*bench_.app, WindowId::Result);
    return figures;
  }

 private:
  // CPU seconds of the whole tree (this process, which runs the program, and the engine's
  // processes) for one run whose answer streams `size` bytes, until the page holds all of it.
  Result<double> stream_cpu(size_t size) {
    hide_window(*bench_.app, WindowId::Result);
    if (!bench_.app->platform().foreground.activate(source_window_))
      std::this_thread::sleep_for(200ms);
    std::this_thread::sleep_for(200ms);
    const std::string marker = fmt::format("Streamend{}", size);
    ScriptedResponse answer = ScriptedResponse::event_stream({});
    const std::string piece = stream_piece(size / kStreamPieces);
    for (int i = 0; i < kStreamPieces; ++i)
      answer.chunks.push_back(
          ScriptedChunk{kStreamGap, testing::gemini_answer_event(piece, false), nullptr});
    answer.chunks.push_back(
        ScriptedChunk{kStreamGap, testing::gemini_answer_event(" " + marker, true), nullptr});
    bench_.gemini.stream().push(std::move(answer));
    bench_.events.reset();
    const TreeSample before = sample_tree(tree_of(getpid()));
    auto pressed = x_.press_ctrl_shift(XK_1);
    if (!pressed) return fail(pressed.error());
    std::optional<std::string> end;
    for (int i = 0; i < 12 && !end; ++i) end = bench_.events.wait_end();
    if (!end || !end->starts_with("run:done")) return fail("the run did not end well");
    std::optional<PageAnswer> in_page;
    for (int i = 0; i < 12 && !(in_page && in_page->ok); ++i) {
      auto seen = call_page(kWaitForText, marker);
      in_page = wait(seen);
    }
    if (!in_page || !in_page->ok) return fail("the page did not show the whole answer");
    std::this_thread::sleep_for(300ms);  // its last frame
    const TreeSample after = sample_tree(tree_of(getpid()));
    return static_cast<double>(after.cpu_ticks - before.cpu_ticks) /
           static_cast<double>(sysconf(_SC_CLK_TCK));
  }

  Result<RoundTimes> measure_round(int round) {
    RoundTimes times;

    // The result window hidden, the selection's window in front and settled.
    hide_window(*bench_.app, WindowId::Result);
    if (auto front = bring_to_front(bench_.app->platform(), source_window_); !front)
      return fail(front.error());
    x_.drain();
    // Until its first show the page lives in an offscreen window, where it draws whenever asked:
    // the first round times the window's first frame on the screen only.
    const bool shown_before = round > 0;
    std::optional<std::future<PageAnswer>> first_frame;
    if (shown_before) {
      auto watch = watch_next_frame();
      if (!watch) return fail(watch.error());
      first_frame = std::move(*watch);
    }
    // The answer waits at its first body byte until the benchmark lets it go.
    const std::string marker = fmt::format("Answerprobe{}", round);
    auto first_byte = std::make_shared<Gate>();
    // However the round ends, the answer is let go, so that its run ends too.
    const GateOpener release_on_return{first_byte};
    ScriptedResponse answer = ScriptedResponse::event_stream({});
    answer.chunks.push_back(ScriptedChunk{
        0ms, testing::gemini_answer_event(marker + " opens the answer, which goes on.", false),
        first_byte});
    answer.chunks.push_back(
        ScriptedChunk{0ms, testing::gemini_answer_event(" The end.", true), nullptr});
    bench_.gemini.stream().push(std::move(answer));
    const size_t requests_before = stream_requests(bench_.gemini);
    bench_.events.reset();

    x_.clear_frames();
    auto pressed = x_.press_ctrl_shift(XK_1);
    if (!pressed) return fail(pressed.error());
    const auto mapped = x_.wait_mapped(result_window_, kLimit);
    if (!mapped) return fail("the result window was not shown after the hotkey");
    times.hotkey_to_shown = ms_between(*pressed, *mapped);
    if (first_frame) {
      const auto frame = wait(*first_frame);
      if (!frame || !frame->ok) return fail("the result page drew no frame after it was shown");
      times.hotkey_to_frame = ms_between(*pressed, frame->at);
    }
    // On screen: the first frame that is neither blank nor the last run's answer; the frames of
    // that answer before it are stale.
    const auto fresh = x_.wait_frame(
        [&](const Frame& f) { return !f.uniform && (!last_answer_ || f.hash != *last_answer_); },
        kLimit);
    if (!fresh) return fail("the new run never reached the screen");
    times.hotkey_to_new_frame = ms_between(*pressed, fresh->at);
    if (last_answer_)
      (void)x_.wait_frame(
          [&](const Frame& f) {
            if (f.at < fresh->at && f.hash == *last_answer_) ++times.stale_frames;
            return f.at >= fresh->at;
          },
          kLimit);

    for (int i = 0; stream_requests(bench_.gemini) == requests_before; ++i) {
      if (i == 1000) {
        const auto end = bench_.events.end();
        return fail("no request reached the fake Gemini" + (end ? ": " + *end : std::string()));
      }
      std::this_thread::sleep_for(5ms);
    }
    const auto request = bench_.gemini.requests().back();
    if (request.body.find(kSelection) == std::string::npos)
      return fail("the request does not carry the selected text: the capture missed it");

    // A real model takes far longer than this to its first byte: the page has shown the run's
    // start by then. The watch on the page's text is in place before the byte goes out.
    std::this_thread::sleep_for(100ms);
    auto seen = call_page(kWaitForText, marker);
    auto ping = call_page(kPing);
    if (!wait(ping)) return fail("the result page does not answer");

    // Only the times of the frames from here on: reading pixels would delay the reports.
    x_.read_pixels(false);
    const Instant released = std::chrono::steady_clock::now();
    const double released_wall = wall_ms(std::chrono::system_clock::now());
    first_byte->open();
    const auto emitted = bench_.events.wait_first_text();
    if (!emitted) return fail("no run:text was sent to the result window");
    times.first_byte_to_emit = ms_between(released, *emitted);
    const auto in_page = wait(seen);
    if (!in_page || !in_page->ok)
      return fail("the result page did not show the first text" +
                  (in_page ? ": " + in_page->value : std::string()));
    const json seen_at = json::parse(in_page->value, nullptr, false);
    if (!seen_at.is_array() || seen_at.size() != 2 || !seen_at[0].is_number() ||
        !seen_at[1].is_number())
      return fail("the result page answered " + in_page->value);
    times.first_byte_to_page = seen_at[0].get<double>() - released_wall;
    // The first frame on screen after the rendering update that drew the text began.
    const double frame_began = seen_at[1].get<double>();
    const auto shows =
        x_.wait_frame([&](const Frame& f) { return wall_ms(f.wall) >= frame_began; }, kLimit);
    x_.read_pixels(true);
    if (!shows) return fail("no frame showed the first text");
    times.first_byte_to_pixels = ms_between(released, shows->at);

    const auto end = bench_.events.wait_end();
    if (!end) return fail("the run did not end");
    if (!end->starts_with("run:done")) return fail("the run failed: " + *end);
    // What the answer looks like once it has settled: a later show must not bring it back.
    std::this_thread::sleep_for(300ms);
    const auto settled = x_.read_frame();
    last_answer_ = settled ? std::optional<uint64_t>(settled->hash) : std::nullopt;
    return times;
  }

  NativeWindow result_window_ = 0;
  NativeWindow source_window_ = 0;
  std::optional<uint64_t> last_answer_;  // the pixels of the last run's settled answer
};

}  // namespace

Result<std::vector<Figure>> measure_desktop(const DesktopOptions& options, XSession& x) {
  return run_in_process(std::make_unique<DesktopBench>(options, x));
}

}  // namespace velorin::bench
