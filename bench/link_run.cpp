/*
 * Drives the whole program from a real key press to the text in its window, with loopback servers
 * in place of the news site and Gemini. The main thread starts the program and swaps in the link
 * client, then a driver thread presses the hotkey round by round and reads the recorded event
 * times. Warm rounds come first, then cold ones that each wait for the article reader's view to go
 * away. A round that fails in any step ends the measurement with an error, so no figure rests on a
 * partial run.
 */
#include "link_run.h"

#include <X11/keysym.h>
#include <fmt/format.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "app/startup.h"
#include "base/executor.h"
#include "core/app.h"
#include "core/app_state.h"
#include "core/credentials.h"
#include "core/settings.h"
#include "core/windows.h"
#include "drive.h"
#include "net/curl_client.h"
#include "net/link_client.h"
#include "platform/fake/resolver.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/reader_view.h"
#include "support/desktop/in_process_program.h"
#include "support/fake_gemini.h"
#include "support/fake_page_site.h"
#include "support/fake_service.h"
#include "support/test_app/test_app_process.h"
#include "timed_windows.h"
#include "x_session.h"

namespace velorin::bench {
namespace {

using namespace std::chrono_literals;
using linux_desktop::WebKitReadability;
using testing::FakePageSite;
using testing::ScriptedResponse;
using testing::TestAppProcess;

// Generous: a step that takes longer has failed.
constexpr auto kLimit = 20s;

// Milliseconds, both counted from the same key press, so the second includes the first.
struct RoundTimes {
  double to_sources = 0;
  double to_first_text = 0;
};

class LinkRunBench {
 public:
  LinkRunBench(const LinkRunOptions& options, XSession& x) : options_(options), x_(x) {}

  MainLoop& main_loop() { return bench_.main_loop(); }

  // Main thread: the platform and the program's start-up, the link client reaching the news
  // site's loopback address through a resolver of its own.
  Status<> start() {
    if (auto started = bench_.start(); !started) return started;
    // The cold rounds ask the view whether it is alive, which only the WebKit reader can tell;
    // hence the cast, and the failure without it.
    reader_ = dynamic_cast<WebKitReadability*>(&bench_.program->platform().readability());
    if (!reader_) return fail("the platform's article reader is not WebKit's");
    // The made-up host resolves to loopback, and the policy below names that same address for the
    // client.
    resolver_.add(FakePageSite::kHost, {FakePageSite::kAddress});
    *bench_.app->state().link_client.lock() = std::make_shared<LinkClient>(
        resolver_, bench_.app->executor(), LinkPolicy{{*parse_ip_address(FakePageSite::kAddress)}});
    // A fallback serves however many runs follow, so no answer has to be queued per round.
    bench_.gemini.stream().set_fallback(ScriptedResponse::event_stream(
        {testing::gemini_answer_event("The ferry crosses the lake again.", true)}));
    return ok();
  }

 private:
  // The view belongs to the main loop's thread, so the driver asks there and waits for the reply.
  bool reader_alive() {
    return bench_.app->platform().main_loop.invoke([&] { return reader_->view_alive(); });
  }

 public:
  // The driver thread.
  Result<std::vector<Figure>> drive() {
    TestAppProcess selection(site_.article_link(), "velorin-bench-link");
    if (!selection.started() || !selection.wait_ready())
      return fail("the test application did not start (build velorin_test_app)");
    // Kept for measure_round, which brings this window to the front before each press.
    source_window_ = selection.window();

    Figure sources{"link_hotkey_to_sources", "ms", {}};
    Figure first_text{"link_hotkey_to_first_text", "ms", {}};
    Figure cold{"link_cold_reader_hotkey_to_first_text", "ms", {}};
    // The first run after start-up also loads the result page and the reader's script.
    if (options_.warm_up) {
      // The warm-up's times are dropped, but its failure still ends the benchmark.
      if (auto warm = measure_round(); !warm) return fail("warm-up: " + warm.error());
    }
    for (int round = 0; round < options_.rounds; ++round) {
      auto times = measure_round();
      if (!times) return fail(fmt::format("round {}: {}", round, times.error()));
      sources.samples.push_back(times->to_sources);
      first_text.samples.push_back(times->to_first_text);
    }
    for (int round = 0; round < options_.rounds; ++round) {
      // The reader's web process ends after its idle time; the next link starts it again.
      for (int i = 0; reader_alive(); ++i) {
        // 300 waits of 100 ms allow the reader about 30 s to go idle.
        if (i == 300) return fail("the article reader never went idle");
        std::this_thread::sleep_for(100ms);
      }
      auto times = measure_round();
      if (!times) return fail(fmt::format("cold round {}: {}", round, times.error()));
      // Only the first text is kept here; the time to the sources is not reported for cold rounds.
      cold.samples.push_back(times->to_first_text);
    }
    hide_window(*bench_.app, WindowId::Result);
    return std::vector<Figure>{sources, first_text, cold};
  }

 private:
  // One run from press to end. The window is hidden and the source brought forward before the
  // press, so each round starts from the same state with the selection's window in front.
  Result<RoundTimes> measure_round() {
    hide_window(*bench_.app, WindowId::Result);
    if (auto front = bring_to_front(bench_.app->platform(), source_window_); !front)
      return fail(front.error());
    // Cleared before the press, so that the end and the times read below belong to this run and
    // not the one before.
    bench_.events.reset();
    const size_t pages_before = site_.requests().size();
    auto pressed = x_.press_ctrl_shift(XK_1);
    if (!pressed) return fail(pressed.error());
    // Waiting for the end also keeps one round's run from reaching into the next.
    const auto end = bench_.events.wait_end();
    if (!end) return fail("the run did not end");
    if (!end->starts_with("run:done")) return fail("the run failed: " + *end);
    // Exactly one new page request proves the link path ran: with 5 requests before, there must be
    // 6 now.
    if (site_.requests().size() != pages_before + 1)
      return fail("the run did not read the page: the capture missed the address");
    const auto sources = bench_.events.sources();
    const auto first_text = bench_.events.first_text();
    if (!sources || !first_text) return fail("the run sent no sources or no text");
    // With the press at 0, sources at 40 and text at 55 ms, this gives 40 and 55, not 40 and 15.
    return RoundTimes{ms_between(*pressed, *sources), ms_between(*pressed, *first_text)};
  }

  const LinkRunOptions options_;
  XSession& x_;
  // The site and the resolver stand before bench_, so they are destroyed after the program whose
  // link client was given them.
  FakePageSite site_;
  fake::FakeResolver resolver_;
  TimedBenchProgram bench_{kLimit};
  WebKitReadability* reader_ = nullptr;
  NativeWindow source_window_ = 0;
};

}  // namespace

Result<std::vector<Figure>> measure_link_run(const LinkRunOptions& options, XSession& x) {
  return run_in_process(std::make_unique<LinkRunBench>(options, x));
}

}  // namespace velorin::bench
