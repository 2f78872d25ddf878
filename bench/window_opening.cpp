#include "window_opening.h"

#include <X11/keysym.h>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <functional>
#include <thread>

#include "bare_painting.h"
#include "core/app.h"
#include "core/windows.h"
#include "drive.h"
#include "platform/linux/gl_probe.h"
#include "process_tree.h"
#include "support/dead_ports.h"
#include "support/fake_gemini.h"
#include "support/fake_service.h"
#include "support/test_app/test_app_process.h"
#include "wm_ping.h"
#include "x_session.h"

namespace velorin::bench {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedResponse;
using testing::TestAppProcess;

constexpr auto kPingEvery = 20ms;
constexpr auto kSettle = 300ms;  // after the opening: a late draw still counts
constexpr auto kLimit = 10s;
constexpr const char* kSelection = "Velorin benchmark selection for the windows to open over.";

// The round trips of the openings of one window, the first apart from the later ones.
struct Openings {
  explicit Openings(std::string window) : name(std::move(window)) {}
  std::string name;
  std::vector<double> first;
  std::vector<double> first_worst;
  std::vector<double> later;
  std::vector<double> later_worst;

  void add(bool is_first, const std::vector<double>& trips) {
    const double worst = trips.empty() ? 0 : *std::max_element(trips.begin(), trips.end());
    auto& all = is_first ? first : later;
    all.insert(all.end(), trips.begin(), trips.end());
    (is_first ? first_worst : later_worst).push_back(worst);
  }

  void append_to(std::vector<Figure>& figures) const {
    figures.push_back(Figure{"open_" + name + "_first_ping", "ms", first});
    figures.push_back(Figure{"open_" + name + "_first_worst_ping", "ms", first_worst});
    figures.push_back(Figure{"open_" + name + "_later_ping", "ms", later});
    figures.push_back(Figure{"open_" + name + "_later_worst_ping", "ms", later_worst});
    double worst = 0;
    for (double w : first_worst) worst = std::max(worst, w);
    for (double w : later_worst) worst = std::max(worst, w);
    print_note(fmt::format("open_{}: longest round trip {:.1f} ms over {} openings", name, worst,
                           first_worst.size() + later_worst.size()));
  }
};

// One opening, timed by `pings`: `open` until it returns true, then kSettle more.
Status<> time_opening(PingSeries& pings, Openings& openings, bool is_first,
                      const std::function<Status<>()>& open) {
  const Instant from = std::chrono::steady_clock::now();
  if (auto opened = open(); !opened) return opened;
  std::this_thread::sleep_for(kSettle);
  const Instant to = std::chrono::steady_clock::now();
  openings.add(is_first, pings.round_trips(from, to, kLimit));
  return ok();
}

class OpeningBench {
 public:
  OpeningBench(const DesktopOptions& options, XSession& x) : options_(options), x_(x) {}

  MainLoop& main_loop() { return p_.main_loop(); }
  Status<> start() { return p_.start(); }

 private:
  size_t fits_of(const std::string& label) {
    size_t n = 0;
    for (const auto& call : p_.program->calls())
      if (call.label == label && call.name == "fit_height" && call.reply) ++n;
    return n;
  }

  // Opened from the tray's path; settled once its page has fitted the window to its content.
  // The time until the window first shows more than one colour goes to `on_screen`.
  Status<> open_ordinary(WindowId id, std::vector<double>& on_screen) {
    const std::string label(velorin::label(id));
    const size_t fits = fits_of(label);
    const Instant asked = std::chrono::steady_clock::now();
    if (auto shown = show_window(*p_.app, id); !shown) return shown;
    if (auto framed = x_.watch_frames(p_.handle_of(label)); !framed) return framed;
    const auto drawn = x_.wait_frame([](const Frame& f) { return !f.uniform; }, kLimit);
    if (!drawn) return fail("the " + label + " page never reached the screen");
    on_screen.push_back(ms_between(asked, drawn->at));
    for (const Instant give_up = std::chrono::steady_clock::now() + kLimit; fits_of(label) == fits;
         std::this_thread::sleep_for(5ms))
      if (std::chrono::steady_clock::now() > give_up)
        return fail("the " + label + " page never fitted its window");
    return ok();
  }

  Status<> close_ordinary(WindowId id) {
    const std::string label(velorin::label(id));
    (void)main_loop().invoke([&] { return p_.app->platform().windows.destroy(label); });
    for (int i = 0; main_loop().invoke([&] { return p_.app->platform().windows.exists(label); });
         ++i) {
      if (i == 1000) return fail("the " + label + " window was not destroyed");
      std::this_thread::sleep_for(5ms);
    }
    return ok();
  }

  // A hotkey over the test application's selection, until the window is mapped.
  Status<> press_until_mapped(const std::vector<unsigned long>& modifiers, unsigned long key,
                              NativeWindow window, const std::string& what) {
    if (auto front = bring_to_front(p_.app->platform(), source_window_); !front) return front;
    x_.drain();
    auto pressed = x_.press_chord(modifiers, key);
    if (!pressed) return fail(pressed.error());
    if (!x_.wait_mapped(window, kLimit)) return fail("the " + what + " was not shown");
    return ok();
  }

  void settle_popups() {
    hide_window(*p_.app, WindowId::Menu);
    hide_window(*p_.app, WindowId::Snip);
    hide_window(*p_.app, WindowId::Result);
    // A capture of the last round ends before the next one.
    for (int i = 0; i < 500 && p_.app->clipboard_busy().load(); ++i)
      std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(200ms);
  }

 public:
  Result<std::vector<Figure>> drive() {
    for (int i = 0; !p_.handle_of("menu") || !p_.handle_of("snip") || !p_.handle_of("result");
         ++i) {
      if (i == 600) return fail("the pop-up windows were not created within 30 s");
      std::this_thread::sleep_for(50ms);
    }
    const NativeWindow menu = p_.handle_of("menu");
    const NativeWindow snip = p_.handle_of("snip");
    const NativeWindow result = p_.handle_of("result");
    TestAppProcess selection(kSelection, "velorin-bench-opening-selection");
    if (!selection.started() || !selection.wait_ready())
      return fail("the test application did not start (build velorin_test_app)");
    source_window_ = selection.window();
    x_.watch(menu);
    x_.watch(snip);
    x_.watch(result);
    // The pop-ups' pages load hidden meanwhile.
    std::this_thread::sleep_for(1s);
    // The result window lives as long as the program: every ping goes to it.
    auto pings = PingSeries::start(result, kPingEvery);
    if (!pings) return fail(pings.error());

    Openings settings{"settings"}, onboarding{"onboarding"}, menus{"menu"}, snips{"snip"},
        results{"result"};
    Figure settings_on_screen{"open_settings_to_page_on_screen", "ms", {}};
    Figure onboarding_on_screen{"open_onboarding_to_page_on_screen", "ms", {}};
    for (int round = 0; round <= options_.rounds; ++round) {
      const bool first = round == 0;
      const auto failed = [&](const std::string& why) {
        return fail(fmt::format("round {}: {}", round, why));
      };
      if (auto s = time_opening(
              **pings, settings, first,
              [&] { return open_ordinary(WindowId::Settings, settings_on_screen.samples); });
          !s)
        return failed(s.error());
      if (auto c = close_ordinary(WindowId::Settings); !c) return failed(c.error());
      if (auto s = time_opening(
              **pings, onboarding, first,
              [&] { return open_ordinary(WindowId::Onboarding, onboarding_on_screen.samples); });
          !s)
        return failed(s.error());
      if (auto c = close_ordinary(WindowId::Onboarding); !c) return failed(c.error());

      settle_popups();
      if (auto s = time_opening(
              **pings, menus, first,
              [&] { return press_until_mapped({XK_Control_L}, XK_space, menu, "menu"); });
          !s)
        return failed(s.error());
      settle_popups();
      if (auto s = time_opening(
              **pings, snips, first,
              [&] {
                return press_until_mapped({XK_Control_L, XK_Alt_L}, XK_space, snip, "snip");
              });
          !s)
        return failed(s.error());
      settle_popups();
      p_.gemini.stream().push(
          ScriptedResponse::event_stream({testing::gemini_answer_event("ok", true)}));
      if (auto s = time_opening(**pings, results, first,
                                [&] {
                                  return press_until_mapped({XK_Control_L, XK_Shift_L}, XK_1,
                                                            result, "result window");
                                });
          !s)
        return failed(s.error());
      settle_popups();
    }
    std::vector<Figure> figures;
    for (const Openings* o : {&settings, &onboarding, &menus, &snips, &results})
      o->append_to(figures);
    figures.push_back(settings_on_screen);
    figures.push_back(onboarding_on_screen);
    return figures;
  }

 private:
  const DesktopOptions options_;
  XSession& x_;
  BenchProgram p_;
  NativeWindow source_window_ = 0;
};

// The bare program draws as the program does on this session: in software when the program's
// views render in software (no GPU), with WebKit's defaults otherwise.
std::vector<std::string> bare_opening_args() {
  using namespace linux_desktop;
  if (choose_rendering(probe_gl()) == ViewRendering::Software) return {"--software", "--open"};
  return {"--open"};
}

// One line to the bare program and its answer.
Status<> ask_bare(SpawnedProgram& bare, const char* line, const char* answer) {
  if (!bare.write_line(line)) return fail("the bare program left");
  const auto got = bare.read_line(static_cast<int>(kLimit.count() * 1000));
  if (!got || *got != answer)
    return fail(fmt::format("the bare program did not answer \"{}\" with \"{}\"", line, answer));
  return ok();
}

// The yardstick: a bare program opening a window with a new web view, its first window pinged;
// then one full-screen window shown again and again, hidden in between, as the snip window is. The
// kept window stays hidden long enough for the engine to have put a hidden view's frames away,
// as the snip window's are between its openings (seconds here, minutes in use).
constexpr auto kHiddenBeforeShownAgain = 3s;

Result<std::vector<Figure>> measure_bare_opening(const DesktopOptions& options, XSession& x) {
  testing::RefusingPort proxy;
  SpawnedProgram bare;
  const std::vector<std::string> args = bare_opening_args();
  print_note(fmt::format("bare program: {}", fmt::join(args, " ")));
  auto window = start_bare_webview(bare, proxy.origin(), args, x);
  if (!window) return fail(window.error());
  auto pings = PingSeries::start(*window, kPingEvery);
  if (!pings) return fail(pings.error());
  std::this_thread::sleep_for(500ms);
  // A window of the usual size first, then one that covers the screen, as the snip window does.
  Openings opened{"bare_new_view"};
  Openings full{"bare_full_screen_view"};
  for (int round = 0; round <= 2 * options.rounds + 1; ++round) {
    const bool covers = round > options.rounds;
    Openings& series = covers ? full : opened;
    const bool first = round == 0 || round == options.rounds + 1;
    auto timed = time_opening(**pings, series, first, [&] {
      return ask_bare(bare, covers ? "open-full" : "open", "opened");
    });
    if (!timed) return fail(timed.error());
    if (auto closed = ask_bare(bare, "close", "closed"); !closed) return fail(closed.error());
    std::this_thread::sleep_for(200ms);
  }
  Openings again{"bare_full_screen_shown_again"};
  for (int round = 0; round <= options.rounds; ++round) {
    auto timed = time_opening(**pings, again, round == 0,
                              [&] { return ask_bare(bare, "show-full", "opened"); });
    if (!timed) return fail(timed.error());
    if (auto hidden = ask_bare(bare, "hide", "hidden"); !hidden) return fail(hidden.error());
    std::this_thread::sleep_for(kHiddenBeforeShownAgain);
  }
  (void)bare.write_line("end");
  std::vector<Figure> figures;
  opened.append_to(figures);
  full.append_to(figures);
  again.append_to(figures);
  return figures;
}

}  // namespace

Result<std::vector<Figure>> measure_window_opening(const DesktopOptions& options, XSession& x) {
  auto program = run_in_process(std::make_unique<OpeningBench>(options, x));
  if (!program) return program;
  auto bare = measure_bare_opening(options, x);
  if (!bare) return fail(bare.error());
  program->insert(program->end(), bare->begin(), bare->end());
  return program;
}

}  // namespace velorin::bench
