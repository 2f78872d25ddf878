/*
 * Registers combinations from hand-built settings in a fake hotkey registry and checks what that
 * registry then holds and which failures come back. A register_hotkeys test puts its settings into
 * the app with register_state, calls register_hotkeys and compares the result. The fake clock
 * stands in for waiting, so the tests of retries take no real seconds, and the worker test needs
 * the main loop pumped while the call runs. The last test needs no app: it renders a failure list
 * as one line.
 */
#include "core/hotkeys.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/app_fixture.h"

namespace velorin {
namespace {

using testing::AppFixture;

// A mode listed twice keeps its last entry, because each tuple overwrites the slot of its mode. A
// hotkey of nullopt leaves the mode enabled with no combination.
Settings settings_with(std::string menu, std::string snip,
                       std::vector<std::tuple<Mode, bool, std::optional<std::string>>> modes) {
  Settings s;
  s.menu_hotkey = std::move(menu);
  s.snip_hotkey = std::move(snip);
  for (auto& [mode, enabled, hotkey] : modes) s.modes[mode] = ModeSettings{enabled, hotkey};
  return s;
}

// The result is dereferenced unchecked, so the text must be one that parse_hotkey accepts. Bad
// combinations enter the tests only as settings strings.
KeyCombo parsed(const char* text) {
  return *parse_hotkey(text);
}

TEST(RegisterHotkeys, RegistersMenuThenSnipThenModesInModeOrder) {
  AppFixture f;
  // Translate is listed first but expected last, so the order comes from Mode and not from the
  // listing. Reply is enabled without a combination: it is neither registered nor reported.
  f.register_state(settings_with("Ctrl+Space", "Ctrl+Alt+Space",
                                 {{Mode::Translate, true, "Ctrl+Shift+0"},
                                  {Mode::Summary, true, "Ctrl+Shift+1"},
                                  {Mode::Reply, true, std::nullopt},
                                  {Mode::Scam, true, "Ctrl+Shift+6"}}));
  EXPECT_TRUE(register_hotkeys(*f.app, {}).empty());
  const std::vector<KeyCombo> expected = {parsed("Ctrl+Space"), parsed("Ctrl+Alt+Space"),
                                          parsed("Ctrl+Shift+1"), parsed("Ctrl+Shift+6"),
                                          parsed("Ctrl+Shift+0")};
  EXPECT_EQ(f.fake.hotkeys.registered(), expected);
  // The old set is removed before the first registration, even when there is none yet.
  EXPECT_EQ(f.fake.log.lines().front(), "hotkeys.unregister_all");

  // Each call starts again from nothing: nothing clashes with the previous set.
  EXPECT_TRUE(register_hotkeys(*f.app, {}).empty());
  EXPECT_EQ(f.fake.hotkeys.registered(), expected);
}

TEST(RegisterHotkeys, ReportsEachFailureInOrderAndRegistersTheRest) {
  AppFixture f;
  // An empty menu combination is a failure, while an empty snip one is passed over. That is why a
  // single entry with an empty name is expected below.
  f.register_state(settings_with("", "",
                                 {{Mode::Summary, true, "Ctrl+Shift+1"},
                                  {Mode::FactCheck, true, "ctrl + shift + 1"},
                                  {Mode::Scam, false, "Ctrl+Shift+6"},
                                  {Mode::Explain, true, "Ctrl+Bogus"},
                                  {Mode::Proofread, true, "Ctrl+Q"},
                                  {Mode::Translate, true, "Ctrl+Shift+0"}}));
  f.fake.hotkeys.hold_elsewhere(parsed("Ctrl+Q"));
  // Failures carry the text as the settings spell it. "ctrl + shift + 1" parses to the combination
  // Summary has just taken, so the second registration fails. Scam is disabled and appears
  // nowhere.
  const std::vector<HotkeyFailure> expected = {
      {"", "netinkamas klavišas: "},
      {"ctrl + shift + 1", "HotKey already registered"},
      {"Ctrl+Bogus", "netinkamas klavišas: Ctrl+Bogus"},
      {"Ctrl+Q", "another program already holds the hotkey Ctrl+Q"},
  };
  EXPECT_EQ(register_hotkeys(*f.app, {}), expected);
  // Translate comes after all four failures and is still registered: a failure doesn't end the
  // pass.
  EXPECT_EQ(f.fake.hotkeys.registered(),
            (std::vector<KeyCombo>{parsed("Ctrl+Shift+1"), parsed("Ctrl+Shift+0")}));
}

TEST(RegisterHotkeys, WhilePausedRemovesEverythingAndReportsNothing) {
  AppFixture f;
  // "nonsense" and "Ctrl++" don't parse, which makes two failures and leaves the menu combination
  // as the one registered.
  f.register_state(settings_with("Ctrl+Space", "nonsense", {{Mode::Scam, true, "Ctrl++"}}));
  EXPECT_EQ(register_hotkeys(*f.app, {}).size(), 2u);
  EXPECT_EQ(f.fake.hotkeys.registered().size(), 1u);
  // Pausing after a registration shows that the combinations already held are given up. The two
  // bad texts are still in the settings but are no longer reported.
  f.app->state().paused = true;
  EXPECT_TRUE(register_hotkeys(*f.app, {}).empty());
  EXPECT_TRUE(f.fake.hotkeys.registered().empty());
}

TEST(RegisterHotkeys, OnlyPressesReachTheHandlers) {
  AppFixture f;
  f.register_state(
      settings_with("Ctrl+Space", "Ctrl+Alt+Space", {{Mode::Scam, true, "Ctrl+Shift+6"}}));
  int menu = 0, snip = 0;
  std::vector<Mode> modes;
  EXPECT_TRUE(register_hotkeys(*f.app, {[&](App&) { ++menu; }, [&](App&) { ++snip; },
                                        [&](App&, Mode m) { modes.push_back(m); }})
                  .empty());

  // Deliveries of Released also return true, since the combination is registered; it is the
  // handler that must stay silent. The menu gets two presses and one release and counts 2, while
  // snip gets a release alone and counts 0.
  auto& keys = f.fake.hotkeys;
  EXPECT_TRUE(keys.deliver(parsed("Ctrl+Space"), HotkeyState::Pressed));
  EXPECT_TRUE(keys.deliver(parsed("Ctrl+Space"), HotkeyState::Released));
  EXPECT_TRUE(keys.deliver(parsed("Ctrl+Space"), HotkeyState::Pressed));
  EXPECT_TRUE(keys.deliver(parsed("Ctrl+Alt+Space"), HotkeyState::Released));
  EXPECT_TRUE(keys.deliver(parsed("Ctrl+Shift+6"), HotkeyState::Pressed));
  EXPECT_EQ(menu, 2);
  EXPECT_EQ(snip, 0);
  EXPECT_EQ(modes, std::vector<Mode>{Mode::Scam});
}

TEST(RegisterHotkeys, FromAWorkerEachRegistrationRunsOnTheMainThread) {
  AppFixture f;
  f.register_state(
      settings_with("Ctrl+Space", "Ctrl+Alt+Space", {{Mode::Scam, true, "Ctrl+Shift+6"}}));
  std::atomic<bool> done{false};
  // The placeholder entry makes an empty list at the end proof that the worker stored its result.
  std::vector<HotkeyFailure> failures{{"x", "not run"}};
  std::thread worker([&] {
    failures = register_hotkeys(*f.app, {});
    // The flag is set before the post, so the pump finds it true when the posted task wakes it.
    done = true;
    f.fake.main_loop.post([] {});  // wakes the pump
  });
  // This thread plays the main thread and has to pump while the worker is inside register_hotkeys.
  // The join comes afterwards, and only then is the plain vector of failures read.
  EXPECT_TRUE(f.fake.main_loop.pump_until([&] { return done.load(); }));
  worker.join();
  EXPECT_TRUE(failures.empty());
  EXPECT_EQ(f.fake.hotkeys.registered().size(), 3u);
  EXPECT_TRUE(f.violations().empty());
}

// An update's older build may still hold the combinations for a moment after starting this one:
// the first registration asks again for a few seconds (virtual time here) before it reports.
struct HeldCase {
  const char* name;
  std::optional<Duration> freed_after;  // nothing: held for good
  bool registered;
};

TEST(RegisterHotkeys, AtStartACombinationHeldElsewhereIsTriedAgainForAFewSeconds) {
  using namespace std::chrono_literals;
  // The cases bracket a window of about three seconds: a release at 2900 ms is still noticed, one
  // at 10 s comes too late.
  const HeldCase cases[] = {
      {"FreedAfterASecond", 1s, true},
      {"FreedJustBeforeTheWindowCloses", 2900ms, true},
      {"HeldLonger", 10s, false},
      {"HeldForGood", std::nullopt, false},
  };
  for (const HeldCase& c : cases) {
    SCOPED_TRACE(c.name);
    AppFixture f;
    f.register_state(settings_with("Ctrl+Space", "", {{Mode::Summary, true, "Ctrl+Shift+1"}}));
    fake::FakeHotkeys& keys = f.fake.hotkeys;
    keys.hold_elsewhere(parsed("Ctrl+Shift+1"));
    // The release is scheduled before the call, so it falls due while register_hotkeys sleeps on
    // the fake clock.
    if (c.freed_after)
      f.fake.clock.call_after(*c.freed_after,
                              [&keys] { keys.free_elsewhere(parsed("Ctrl+Shift+1")); });

    const std::vector<HotkeyFailure> failures =
        register_hotkeys(*f.app, {}, HeldCombination::AskAgainBriefly);
    if (c.registered) {
      EXPECT_TRUE(failures.empty());
      EXPECT_EQ(keys.registered(),
                (std::vector<KeyCombo>{parsed("Ctrl+Space"), parsed("Ctrl+Shift+1")}));
      // Success cannot come before the release, so at least that much virtual time has passed.
      EXPECT_GE(f.fake.clock.elapsed(), *c.freed_after);
    } else {
      EXPECT_EQ(failures, (std::vector<HotkeyFailure>{{"Ctrl+Shift+1",
                                                       "another program already holds the hotkey "
                                                       "Ctrl+Shift+1"}}));
      // Waiting for one combination doesn't cost the others: the menu combination is registered in
      // either outcome.
      EXPECT_EQ(keys.registered(), std::vector<KeyCombo>{parsed("Ctrl+Space")});
      EXPECT_GE(f.fake.clock.elapsed(), 3s);
      EXPECT_LT(f.fake.clock.elapsed(), 4s) << "the wait is bounded";
    }
    EXPECT_GT(keys.attempts(parsed("Ctrl+Shift+1")), 1u);
    EXPECT_EQ(keys.attempts(parsed("Ctrl+Space")), 1u) << "a free combination is asked once";
  }
}

TEST(RegisterHotkeys, LaterRegistrationsReportAHeldCombinationAtOnce) {
  AppFixture f;
  f.register_state(settings_with("Ctrl+Space", "", {{Mode::Summary, true, "Ctrl+Shift+1"}}));
  EXPECT_TRUE(register_hotkeys(*f.app, {}).empty());
  // Saving the settings or resuming: another program took the combination meanwhile.
  f.fake.hotkeys.hold_elsewhere(parsed("Ctrl+Shift+1"));
  const size_t sleeps = f.fake.clock.sleeps().size();
  // The default argument is used here, without AskAgainBriefly, so the held combination is
  // reported after one attempt. With the successful one before it, that makes the two attempts
  // counted below.
  EXPECT_EQ(register_hotkeys(*f.app, {}).size(), 1u);
  EXPECT_EQ(f.fake.clock.sleeps().size(), sleeps) << "no waiting on the caller's thread";
  EXPECT_EQ(f.fake.hotkeys.attempts(parsed("Ctrl+Shift+1")), 2u);
}

TEST(RegisterHotkeys, NothingIsGrabbedOnceTheProgramIsEnding) {
  AppFixture f;
  f.register_state(settings_with("Ctrl+Space", "", {{Mode::Summary, true, "Ctrl+Shift+1"}}));
  // Once stopping has begun, both valid and free combinations come back as failures.
  f.app->begin_stopping();
  EXPECT_EQ(register_hotkeys(*f.app, {}).size(), 2u);
  EXPECT_TRUE(f.fake.hotkeys.registered().empty());
}

TEST(HotkeyFailureLine, RendersTheListWithQuotesAndBackslashesEscaped) {
  EXPECT_EQ(format_hotkey_failures({}), "[]");
  const std::vector<HotkeyFailure> failures = {
      {"Ctrl+\"Q\\", "netinkamas klavišas: Ctrl+\"Q\\"},
      {"F1", "HotKey already registered"},
      {"a\nb", "x"},
  };
  EXPECT_EQ(format_hotkey_failures(failures),
            "[(\"Ctrl+\\\"Q\\\\\", \"netinkamas klavišas: Ctrl+\\\"Q\\\\\"), "
            "(\"F1\", \"HotKey already registered\"), (\"a\\nb\", \"x\")]");
}

}  // namespace
}  // namespace velorin
