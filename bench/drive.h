#pragma once
// What the in-process desktop benchmarks share: the program started in this process with the
// fakes' addresses (its windows timed where a benchmark asks), a driver thread that measures
// while the main thread runs the event loop, the selection's window brought to the front, and
// millisecond differences.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/config.h"
#include "base/result.h"
#include "core/settings.h"
#include "figures.h"
#include "page_call.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/webview_host.h"
#include "platform/main_loop.h"
#include "platform/platform.h"
#include "support/desktop/in_process_program.h"
#include "support/fake_gemini.h"
#include "support/fake_service.h"
#include "support/test_app/test_app_process.h"
#include "timed_windows.h"
#include "x_session.h"  // Instant

namespace velorin::bench {

// The program in this process, on the main thread, with a finished onboarding and a stored key,
// so that a run goes straight to the fake Gemini API; nothing checks for updates and nothing is
// set to start at login. `hooks` are the benchmark's own (timed ports).
inline Result<std::unique_ptr<testing::InProcessProgram>> start_bench_program(
    const testing::FakeGemini& gemini, const testing::FakeService& service,
    ProgramHooks hooks = {}) {
  Config config = build_config();
  config.gemini_api_base = gemini.base();
  config.service_bases = {service.base()};
  config.update_manifests = {};
  Settings settings = default_settings();
  settings.onboarded = true;
  settings.start_with_windows = false;
  settings.auto_update = false;
  auto program = testing::InProcessProgram::start({.config = config,
                                                   .args = {"velorin_bench"},
                                                   .settings = settings,
                                                   .api_key = "bench-key",
                                                   .hooks = std::move(hooks)});
  if (!program) return fail("start-up failed: " + program.error());
  return program;
}

// The program of an in-process benchmark and the loopback fakes it talks to; the program ends
// first when this goes.
struct BenchProgram {
  testing::FakeGemini gemini;
  testing::FakeService service;
  std::unique_ptr<testing::InProcessProgram> program;
  App* app = nullptr;

  // Main thread.
  Status<> start() {
    auto started = start_bench_program(gemini, service);
    if (!started) return fail(started.error());
    program = std::move(*started);
    app = &program->app();
    return ok();
  }
  MainLoop& main_loop() { return app->platform().main_loop; }
  // The X window of the window labelled `label`, or 0; from the driver thread.
  NativeWindow handle_of(const std::string& label) {
    auto handle = main_loop().invoke([&] { return app->platform().windows.native_handle(label); });
    return handle ? *handle : 0;
  }
};

// Hooks that lay a TimedPageChannel, reporting to `events`, over the program's pages; `host`
// holds it and must outlive the program, which calls it.
inline ProgramHooks timed_windows(std::unique_ptr<TimedPageChannel>& host, ResultEvents& events) {
  ProgramHooks hooks;
  hooks.wrap_ports = [&host, &events](Platform p, PlatformHost& platform) {
    host = std::make_unique<TimedPageChannel>(platform.windows(), events);
    return replace_ports(p, {.pages = host.get()});
  };
  return hooks;
}

// The program of an in-process benchmark with its windows timed (timed_windows) and the
// loopback fakes it talks to. The program ends first when this goes; the timing host and the
// answers' watchers, which its windows may still call as they go, after it.
struct TimedBenchProgram {
  explicit TimedBenchProgram(std::chrono::milliseconds limit) : events(limit) {}

  ResultEvents events;
  testing::FakeGemini gemini;
  testing::FakeService service;
  std::unique_ptr<TimedPageChannel> timed_host;
  std::unique_ptr<testing::InProcessProgram> program;
  App* app = nullptr;
  linux_desktop::WebViewHost* view_host = nullptr;  // the program's web views

  // Main thread.
  Status<> start() {
    auto started = start_bench_program(gemini, service, timed_windows(timed_host, events));
    if (!started) return fail(started.error());
    program = std::move(*started);
    app = &program->app();
    view_host = static_cast<linux_desktop::WebViewHost*>(&program->platform().windows());
    return ok();
  }
  MainLoop& main_loop() { return app->platform().main_loop; }
};

// What an in-process benchmark of the program's windows holds: its options, the X session it
// reads, and the program with its windows timed; run_in_process starts it on the main thread.
template <class Options>
class TimedBench {
 public:
  TimedBench(const Options& options, XSession& x, std::chrono::milliseconds limit)
      : options_(options), x_(x), bench_(limit) {}

  MainLoop& main_loop() { return bench_.main_loop(); }
  Status<> start() { return bench_.start(); }

 protected:
  // The driver thread: waits for the result page's scripts, then for the test application
  // `source` (started by the caller, who keeps it); its window.
  Result<NativeWindow> result_page_and(testing::TestAppProcess& source) {
    if (auto loaded = wait_page_loaded(main_loop(), *bench_.view_host, "result"); !loaded)
      return fail(loaded.error());
    if (!source.started() || !source.wait_ready())
      return fail("the test application did not start (build velorin_test_app)");
    return source.window();
  }

  const Options options_;
  XSession& x_;
  TimedBenchProgram bench_;
};

// The streaming requests (those that name a model) the fake Gemini API has seen.
inline size_t stream_requests(const testing::FakeGemini& gemini) {
  size_t n = 0;
  for (const auto& request : gemini.requests())
    if (!testing::FakeGemini::model_of(request).empty()) ++n;
  return n;
}

// The test application's window in front, asked for once and then waited for, and settled.
inline Status<> bring_to_front(Platform& platform, NativeWindow window) {
  using namespace std::chrono_literals;
  if (!platform.foreground.activate(window)) {
    for (int i = 0; platform.foreground.current() != window; ++i) {
      if (i == 200) return fail("the test application could not be brought to the front");
      std::this_thread::sleep_for(10ms);
    }
  }
  std::this_thread::sleep_for(100ms);
  return ok();
}

inline double ms_between(Instant from, Instant to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// Runs `drive` on a thread of its own while this thread runs `loop`, which it quits once
// `drive` has returned; returns what `drive` returned.
template <class Drive>
auto drive_beside_loop(MainLoop& loop, Drive drive) -> decltype(drive()) {
  std::optional<decltype(drive())> outcome;
  std::thread driver([&] {
    outcome = drive();
    loop.post([&loop] { loop.quit(0); });
  });
  loop.run();
  driver.join();
  return std::move(*outcome);
}

// Runs a benchmark: its start() on this, the main, thread, then its drive() on a thread of its
// own while this thread runs the program's main loop. After a failed round a run may still be
// going that uses the program: the benchmark is then left standing for the process's end rather
// than torn down under that run.
template <class Bench>
Result<std::vector<Figure>> run_in_process(std::unique_ptr<Bench> bench) {
  Result<std::vector<Figure>> figures = [&]() -> Result<std::vector<Figure>> {
    if (auto set_up = bench->start(); !set_up) return fail(set_up.error());
    return drive_beside_loop(bench->main_loop(), [&] { return bench->drive(); });
  }();
  if (!figures) (void)bench.release();
  return figures;
}

}  // namespace velorin::bench
