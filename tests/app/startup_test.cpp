#include "app/startup.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <future>
#include <thread>

#include "app/tray.h"
#include "commands/app_commands.h"
#include "commands/dispatcher.h"
#include "commands/update/updater.h"
#include "core/app.h"
#include "core/appconfig/config.h"
#include "core/credentials.h"
#include "core/hotkeys.h"
#include "support/app_fixture.h"
#include "support/app_response.h"
#include "support/scripted_http.h"
#include "support/wait.h"

namespace velorin {
namespace {

using namespace std::chrono_literals;
using testing::AppFixture;
using testing::header;
using testing::ScriptedHttp;
using testing::ScriptedReply;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

class Startup : public ::testing::Test {
 protected:
  std::filesystem::path settings_path() { return *f.fake.paths.data_dir() / "settings.json"; }
  size_t position(const std::string& line) {
    const auto lines = f.fake.log.lines();
    auto it = std::find(lines.begin(), lines.end(), line);
    EXPECT_NE(it, lines.end()) << "no '" << line << "' in the port log";
    return static_cast<size_t>(it - lines.begin());
  }
  // Manual time: the focus tracker that start-up starts sleeps until the test ends.
  testing::AppFixture f{std::make_shared<HttpClientStub>(), fake::FakeClock::Mode::Manual};

  // Start-up only builds the client; nothing here sends a request.
  struct HttpClientStub : HttpClient {
    Result<HttpHead, HttpError> stream(const HttpRequest&, const HttpSink&,
                                       std::stop_token) override {
      return fail(HttpError{HttpErrorKind::Connect, "no network in this test"});
    }
  };
};

TEST_F(Startup, FirstStartWritesSettingsStoresTheIdentifierAndOpensOnboarding) {
  ASSERT_TRUE(setup_app(*f.app));
  f.app->wait_for_spawned_threads();  // the keyring's part runs beside start-up
  auto written = read_settings_json(testing::read_file(settings_path()));
  ASSERT_TRUE(written);
  EXPECT_EQ(written->install_id.size(), 36u);
  EXPECT_EQ(f.fake.credentials.stored(std::string(kInstallIdTarget)), written->install_id);
  EXPECT_EQ(f.app->state().settings.copy().install_id, written->install_id);

  auto onboarding = f.fake.windows.window("onboarding");
  ASSERT_TRUE(onboarding);
  EXPECT_TRUE(onboarding->visible);
  EXPECT_EQ(onboarding->width, 520);
  for (const char* label : {"result", "menu", "snip"}) {
    auto w = f.fake.windows.window(label);
    ASSERT_TRUE(w) << label;
    EXPECT_FALSE(w->visible) << label;
  }
  EXPECT_EQ(f.fake.autostart.enabled(), true);
}

// The hotkeys and the tray's events run on the main loop; the snip window's frozen copy of the
// monitor is captured and encoded on a thread of its own, and the snip window is shown from there.
TEST_F(Startup, TheSnipCapturesTheMonitorOffTheMainLoop) {
  ASSERT_TRUE(setup_app(*f.app));
  f.app->wait_for_spawned_threads();
  f.fake.screen.set_composited(false);
  f.fake.desktop.set_monitors(std::vector<Monitor>{Monitor{{0, 0, 64, 48}, {}, 1.0}});
  f.fake.desktop.set_pointer(Point{5, 5});
  const std::pair<const char*, std::function<void()>> openings[] = {
      {"hotkey", [&] { f.app->hotkey_handlers().snip(*f.app); }},
      {"tray", [&] { f.fake.tray.choose("snip"); }},
  };
  for (const auto& [name, open] : openings) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(f.fake.windows.hide("snip"));
    std::promise<void> go;
    std::shared_future<void> gate = go.get_future().share();
    f.app->set_thread_starter([gate](std::function<void()> body) {
      return std::thread([gate, body = std::move(body)] {
        gate.wait();
        body();
      });
    });
    const size_t captures = f.fake.screen.captures().size();
    open();
    EXPECT_EQ(f.fake.screen.captures().size(), captures) << "captured on the main loop";
    EXPECT_FALSE(f.fake.windows.window("snip")->visible);
    go.set_value();
    EXPECT_TRUE(
        f.fake.main_loop.pump_until([&] { return f.fake.windows.window("snip")->visible; }));
    EXPECT_EQ(f.fake.screen.captures().size(), captures + 1);
    f.app->wait_for_spawned_threads();
  }
}

TEST_F(Startup, StepsRunInTheirOrder) {
  ASSERT_TRUE(setup_app(*f.app));
  const size_t tray = position("tray.create");
  const size_t hotkeys = position("hotkeys.unregister_all");
  const size_t autostart = position("autostart.enable");
  const size_t onboarding = position("windows.create onboarding");
  const size_t result = position("windows.create result");
  const size_t menu = position("windows.create menu");
  const size_t snip = position("windows.create snip");
  EXPECT_LT(tray, hotkeys);
  EXPECT_LT(hotkeys, autostart);
  EXPECT_LT(autostart, onboarding);
  EXPECT_LT(onboarding, result);
  EXPECT_LT(result, menu);
  EXPECT_LT(menu, snip);
}

TEST_F(Startup, OnboardedUserWithAKeySeesNoOnboarding) {
  Settings settings = default_settings();
  settings.onboarded = true;
  settings.install_id = "11111111-1111-4111-8111-111111111111";
  ASSERT_TRUE(write_settings(settings, settings_path()));
  f.fake.credentials.put(std::string(kApiKeyTarget), "AIza-key");
  ASSERT_TRUE(setup_app(*f.app));
  f.app->wait_for_spawned_threads();
  f.fake.main_loop.run_pending();
  EXPECT_FALSE(f.fake.windows.window("onboarding"));

  (void)f.fake.credentials.remove(std::string(kApiKeyTarget));
}

TEST_F(Startup, UnreadableSettingsFileIsNeverReplaced) {
  std::filesystem::create_directories(settings_path());  // a folder in the file's place
  ASSERT_TRUE(setup_app(*f.app));
  EXPECT_TRUE(std::filesystem::is_directory(settings_path()));
}

TEST_F(Startup, AFileThatFailsToReadStaysWhileAStoredIdentifierIsTakenAndSavesFail) {
  std::filesystem::create_directories(settings_path().parent_path());
  ASSERT_EQ(::mkfifo(settings_path().c_str(), 0600), 0);
  // A valid stored identifier differs from the one made for the defaults: reconciling it is the
  // normal case at every start after the first.
  const std::string stored = "22222222-2222-4222-8222-222222222222";
  f.fake.credentials.put(std::string(kInstallIdTarget), stored);

  ASSERT_TRUE(setup_app(*f.app));
  f.app->wait_for_spawned_threads();
  EXPECT_EQ(settings_snapshot(f.app->state()).install_id, stored);
  EXPECT_TRUE(std::filesystem::is_fifo(settings_path()));
  std::vector<std::string> beside;  // the settings folder, sorted: nothing left behind
  for (const auto& entry : std::filesystem::directory_iterator(settings_path().parent_path()))
    beside.push_back(entry.path().filename());
  std::sort(beside.begin(), beside.end());
  EXPECT_EQ(beside, std::vector<std::string>{settings_path().filename()});

  // Later saves fail and say why: the counters after a run, and the settings view's save.
  auto saved = write_settings(settings_snapshot(f.app->state()), settings_path());
  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error().find("could not be read"), std::string::npos) << saved.error();
  const Settings before = settings_snapshot(f.app->state());
  const json args = {{"settings", {{"theme", "dark"}}}};
  auto replies = f.send("settings", "save_settings", args);
  ASSERT_EQ(replies->count(), 1u);
  EXPECT_FALSE(replies->list[0].ok);
  EXPECT_EQ(replies->list[0].error, saved.error());
  EXPECT_EQ(settings_snapshot(f.app->state()), before);
  EXPECT_TRUE(std::filesystem::is_fifo(settings_path()));
}

TEST_F(Startup, AnOnboardedUserWithoutAKeyStillSeesOnboarding) {
  Settings settings = default_settings();
  settings.onboarded = true;
  settings.install_id = "11111111-1111-4111-8111-111111111111";
  ASSERT_TRUE(write_settings(settings, settings_path()));
  ASSERT_TRUE(setup_app(*f.app));
  f.app->wait_for_spawned_threads();
  f.fake.main_loop.run_pending();
  auto onboarding = f.fake.windows.window("onboarding");
  ASSERT_TRUE(onboarding);
  EXPECT_TRUE(onboarding->visible);
}

TEST_F(Startup, ASilentKeyringHoldsNeitherTheTrayNorTheHotkeys) {
  Settings settings = default_settings();
  settings.onboarded = true;
  settings.install_id = "11111111-1111-4111-8111-111111111111";
  ASSERT_TRUE(write_settings(settings, settings_path()));
  const std::string stored = "33333333-3333-4333-8333-333333333333";
  f.fake.credentials.put(std::string(kInstallIdTarget), stored);
  f.fake.credentials.set_silent(true);

  // Should start-up wait for the keyring, this ends the silence after a generous while so the
  // test fails instead of hanging.
  std::atomic<bool> started{false};
  std::atomic<bool> released_by_watchdog{false};
  std::thread watchdog([&] {
    if (!testing::wait_until([&] { return started.load(); })) released_by_watchdog = true;
    f.fake.credentials.set_silent(false);
  });
  const bool setup = setup_app(*f.app).ok();
  const bool tray = f.fake.tray.spec().has_value();
  const size_t hotkeys = f.fake.hotkeys.registered().size();
  // The keyring is being asked, and still silent, while start-up is already over.
  const bool asked =
      f.fake.main_loop.pump_until([&] { return f.fake.credentials.waiting() == 1; }, 60s);
  started = true;
  watchdog.join();

  EXPECT_TRUE(setup);
  EXPECT_FALSE(released_by_watchdog) << "start-up waited for the keyring";
  EXPECT_TRUE(asked);
  EXPECT_TRUE(tray);
  EXPECT_GT(hotkeys, 0u);
  // The time-out is no answer: the stored identifier is not overwritten, nor the file's.
  f.app->wait_for_spawned_threads();
  EXPECT_EQ(f.fake.credentials.stored(std::string(kInstallIdTarget)), stored);
  EXPECT_EQ(read_settings_json(testing::read_file(settings_path()))->install_id,
            settings.install_id);
}

TEST_F(Startup, UnresolvableDataFolderAndFailedTrayEndStartUp) {
  const struct {
    const char* name;
    std::function<void(fake::FakePlatform&)> arrange;
    std::string error;
    bool state_registered;
  } cases[] = {
      {"no data folder", [](fake::FakePlatform& p) { p.paths.set_data_dir_unavailable(true); },
       "the per-user data folder could not be resolved", false},
      {"no tray icon", [](fake::FakePlatform& p) { p.tray.fail_create(true); },
       "tray icon could not be created", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::AppFixture g{std::make_shared<HttpClientStub>(), fake::FakeClock::Mode::Manual};
    c.arrange(g.fake);
    const Status<> started = setup_app(*g.app);
    g.app->wait_for_spawned_threads();
    ASSERT_FALSE(started);
    EXPECT_NE(started.error().find(c.error), std::string::npos) << started.error();
    EXPECT_EQ(g.app->has_state(), c.state_registered);
    // Nothing after the failed step ran: no tray, hotkeys, start at login or windows.
    const std::vector<std::string> lines = g.fake.log.lines();
    const auto ran = [&lines](std::string_view prefix) {
      return std::any_of(lines.begin(), lines.end(),
                         [&](const std::string& line) { return line.starts_with(prefix); });
    };
    EXPECT_EQ(ran("tray.create"), c.state_registered);
    EXPECT_FALSE(ran("hotkeys."));
    EXPECT_FALSE(ran("windows.create"));
    EXPECT_FALSE(g.fake.autostart.enabled().has_value());
    EXPECT_EQ(g.executor.pending(), c.state_registered ? 1u : 0u) << "only the prompt fetch";
  }
}

TEST_F(Startup, FailedTrayEndsStartUpButFailedWindowsDoNot) {
  {
    testing::AppFixture g{std::make_shared<HttpClientStub>(), fake::FakeClock::Mode::Manual};
    g.fake.tray.fail_create(true);
    EXPECT_FALSE(setup_app(*g.app));
  }
  f.fake.windows.fail_create("result");
  f.fake.windows.fail_create("onboarding");
  EXPECT_TRUE(setup_app(*f.app));
  EXPECT_TRUE(f.fake.windows.window("menu"));
}

TEST_F(Startup, FailedHotkeysAreReportedOnOneLine) {
  Settings settings = default_settings();
  settings.install_id = "11111111-1111-4111-8111-111111111111";
  settings.menu_hotkey = "Ctrl+\"\\";
  ASSERT_TRUE(write_settings(settings, settings_path()));
  CaptureStderr();
  ASSERT_TRUE(setup_app(*f.app));
  EXPECT_EQ(GetCapturedStderr(),
            "hotkeys failed: [(\"Ctrl+\\\"\\\\\", \"netinkamas klavi\u0161as: Ctrl+\\\"\\\\\")]\n");
  EXPECT_FALSE(f.fake.hotkeys.registered().empty());
}

TEST_F(Startup, ACombinationHeldElsewhereIsAskedForAgainWithoutHoldingUpStartUp) {
  Settings settings = default_settings();
  settings.install_id = "11111111-1111-4111-8111-111111111111";
  settings.menu_hotkey = "Ctrl+Space";
  ASSERT_TRUE(write_settings(settings, settings_path()));
  f.fake.hotkeys.hold_elsewhere(*parse_hotkey("Ctrl+Space"));
  // Should start-up wait on its own thread, time moves on after a generous while so the test
  // fails instead of hanging.
  std::atomic<bool> started{false};
  std::atomic<bool> released_by_watchdog{false};
  std::thread watchdog([&] {
    if (testing::wait_until([&] { return started.load(); }, 30s)) return;
    released_by_watchdog = true;
    f.fake.clock.advance(10s);
  });
  CaptureStderr();
  const bool setup = setup_app(*f.app).ok();
  started = true;
  watchdog.join();
  EXPECT_TRUE(setup);
  EXPECT_FALSE(released_by_watchdog) << "start-up waited for the combination";
  // The failure is not reported yet: a task asks again first.
  EXPECT_EQ(GetCapturedStderr(), "");
}

// The task that asks again for a held combination runs for a few seconds after start-up, while
// the tray and the settings page already work: pausing or saving meanwhile is the user's word,
// and nothing the task grabs afterwards may outlive it. Virtual time, the task on this thread.
struct HeldAtStartCase {
  const char* name;
  std::vector<std::string> menu_items;     // chosen one second into the task's asking
  std::optional<std::string> saved_menu;   // a save of a new menu hotkey, as well
  std::vector<std::string> expected_keys;  // what is registered once the task has ended
};

TEST(HeldAtStart, PausingOrSavingWhileTheTaskAsksAgainEndsItsAsking) {
  const std::vector<std::string> saved_set = {
      "Ctrl+Shift+Space", "Ctrl+Alt+Space", "Ctrl+Shift+1", "Ctrl+Shift+2", "Ctrl+Shift+3",
      "Ctrl+Shift+4",     "Ctrl+Shift+6",   "Ctrl+Shift+7", "Ctrl+Shift+8", "Ctrl+Shift+0"};
  std::vector<std::string> resumed_set = saved_set;
  resumed_set.erase(resumed_set.begin());  // the held menu hotkey is reported, not registered
  const HeldAtStartCase cases[] = {
      {"Paused", {"pause"}, std::nullopt, {}},
      {"PausedAndResumed", {"pause", "pause"}, std::nullopt, resumed_set},
      {"Saved", {}, "Ctrl+Shift+Space", saved_set},
  };
  for (const HeldAtStartCase& c : cases) {
    SCOPED_TRACE(c.name);
    testing::AppFixture f;
    f.register_state();
    ASSERT_TRUE(build_tray(*f.app));
    fake::FakeHotkeys& keys = f.fake.hotkeys;
    const KeyCombo held = *parse_hotkey("Ctrl+Space");
    keys.hold_elsewhere(held);
    ASSERT_EQ(register_hotkeys(*f.app).size(), 1u);  // start-up's own registration

    f.fake.clock.call_after(1s, [&] {
      for (const std::string& item : c.menu_items) f.fake.tray.choose(item);
      if (c.saved_menu) {
        const json args = {{"settings", {{"menu_hotkey", *c.saved_menu}}}};
        const CommandReply saved = f.call("settings", "save_settings", args);
        ASSERT_TRUE(saved.ok) << saved.error;
      }
    });
    // The other program lets the combination go while the task would still ask for it.
    f.fake.clock.call_after(1500ms, [&] { keys.free_elsewhere(held); });
    const size_t attempts_before = keys.attempts(held);
    CaptureStderr();
    const std::vector<HotkeyFailure> failures =
        register_hotkeys(*f.app, HeldCombination::AskAgainBriefly);
    GetCapturedStderr();

    std::vector<KeyCombo> expected;
    for (const std::string& text : c.expected_keys) expected.push_back(*parse_hotkey(text));
    EXPECT_EQ(keys.registered(), expected);
    EXPECT_TRUE(failures.empty()) << format_hotkey_failures(failures);
    EXPECT_GT(keys.attempts(held), attempts_before + 1) << "the task did ask again";
    EXPECT_LT(f.fake.clock.elapsed(), 1500ms) << "it ended without waiting out its seconds";
  }
}

TEST_F(Startup, SecondStartOpensTheSettings) {
  ASSERT_TRUE(setup_app(*f.app));
  on_second_instance(*f.app, {"--ignored"}, "/tmp");
  auto settings = f.fake.windows.window("settings");
  ASSERT_TRUE(settings);
  EXPECT_TRUE(settings->visible);
  EXPECT_EQ(settings->width, 680);
  EXPECT_EQ(settings->height, 660);
}

// The menu entry's actions reach the running instance as a second start's arguments.
TEST_F(Startup, ASecondStartWithQuitEndsTheProgramAndWithSettingsOpensThem) {
  ASSERT_TRUE(setup_app(*f.app));
  on_second_instance(*f.app, {"velorin", "--settings"}, "/tmp");
  auto settings = f.fake.windows.window("settings");
  ASSERT_TRUE(settings);
  EXPECT_TRUE(settings->visible);
  EXPECT_FALSE(f.fake.main_loop.quit_requested());

  on_second_instance(*f.app, {"velorin", "--quit"}, "/tmp");
  EXPECT_TRUE(f.fake.main_loop.quit_requested());
  EXPECT_EQ(f.fake.main_loop.exit_code(), 0);
}

TEST(StartRequestTest, TheActionsArgumentsAndAnythingElse) {
  const struct {
    std::vector<std::string> args;
    StartRequest request;
  } cases[] = {
      {{}, StartRequest::Plain},
      {{"velorin"}, StartRequest::Plain},
      {{"velorin", "--settings"}, StartRequest::Settings},
      {{"velorin", "--quit"}, StartRequest::Quit},
      {{"velorin", "file.txt", "--quit"}, StartRequest::Quit},
      {{"velorin", "--help"}, StartRequest::Plain},
      // The program's own name is no argument.
      {{"--quit"}, StartRequest::Plain},
  };
  for (const auto& c : cases)
    EXPECT_EQ(start_request(c.args), c.request) << ::testing::PrintToString(c.args);
}

// ---- the description ------------------------------------------------------------------------
// The build-time description handed to the App is what the shell serves, guards and shows, and
// what the version command and the updater read: never a second copy made elsewhere.

// A page table whose one page holds the bytes of the compiled main script, so that a page served
// from it cannot be mistaken for the compiled page.
struct OtherPages {
  std::array<AssetEntry, 1> entries;
  std::array<std::string_view, 1> hashes{"'sha256-OTHER'"};
  AssetTable table;
  std::string script;

  OtherPages() {
    for (const AssetEntry& e : compiled_asset_table().entries)
      if (e.path.starts_with("/assets/index-") && e.path.ends_with(".js")) {
        entries[0] = {"/index.html", e.data};
        script = *find_asset(compiled_asset_table(), e.path);
      }
    table = {entries, hashes, {}};
  }
};

GeneratedContext described(const AssetTable& pages, const Config& config, int icon_size = 0) {
  auto built = build_generated_context(pages, config, icon_size);
  EXPECT_TRUE(built.ok()) << built.error();
  return std::move(built.value());
}

TEST(Description, TheShellServesThePagesAndPolicyOfTheDescription) {
  AppFixture f;
  OtherPages other;
  GeneratedContext context = described(other.table, f.config);
  context.page_policy = "default-src 'none'";
  f.app->set_description(std::move(context));
  connect_window_host(*f.app);

  const AppResponse r = f.fake.pages.request_handler()(AppRequest{"GET", "/index.html", ""});
  ASSERT_EQ(r.status, 200);
  EXPECT_TRUE(r.body == other.script) << "served the compiled page, not the description's";
  EXPECT_EQ(header(r, "Content-Security-Policy"),
            "default-src 'none'; script-src 'self' "
            "'sha256-OTHER'");
  // The compiled table's other files are not in this one: every path falls back to its page.
  const AppResponse css =
      f.fake.pages.request_handler()(AppRequest{"GET", "/assets/missing.css", ""});
  EXPECT_TRUE(css.body == other.script);
}

TEST(Description, BuiltinCommandsAreCheckedAgainstTheDescriptionsGrants) {
  AppFixture f;
  GeneratedContext context = described(compiled_asset_table(), f.config);
  // Only the drag command is granted, and only to the result window.
  context.permissions.grants = {Grant{"window:start_dragging", {"result"}, kAppOrigin}};
  f.app->set_description(std::move(context));
  connect_window_host(*f.app);

  EXPECT_TRUE(f.fake.pages.call_builtin("result", kAppOrigin, "window:start_dragging").ok());
  const Status<> listen = f.fake.pages.call_builtin("settings", kAppOrigin, "event:listen");
  ASSERT_FALSE(listen.ok());
  EXPECT_EQ(listen.error(), "Command event:listen not allowed by ACL");
}

TEST(Description, WindowsAndTheAutostartEntryGetItsIcon) {
  AppFixture f;
  f.app->set_description(described(compiled_asset_table(), f.config, 48));
  connect_window_host(*f.app);
  testing::create_window(f.fake.windows, "result");

  const std::optional<fake::FakeWindow> window = f.fake.windows.window("result");
  ASSERT_TRUE(window && window->icon);
  EXPECT_EQ(window->icon->width, 48u);
  EXPECT_EQ(window->icon->height, 48u);
  EXPECT_EQ(window->icon, f.app->description().default_window_icon);
  EXPECT_EQ(f.fake.autostart.icon(), f.app->description().default_window_icon);
}

TEST(Description, AnAppHandedNoneDescribesItsOwnConfiguration) {
  Config config = testing::test_config();
  config.update_manifests = {"http://127.0.0.1:9/updates/latest.json"};
  AppFixture f(config, nullptr);
  const GeneratedContext& context = f.app->description();
  EXPECT_EQ(context.pages, &compiled_asset_table());
  EXPECT_EQ(context.updater.endpoints, config.update_manifests);
  EXPECT_EQ(context.identity.identifier, config.app_id);
  // Once there, a description handed over later is dropped.
  GeneratedContext other = described(compiled_asset_table(), config);
  other.identity.version = "9.9.9";
  f.app->set_description(std::move(other));
  EXPECT_EQ(&f.app->description(), &context);
  EXPECT_EQ(f.app->description().identity.version, "0.6.18");
}

TEST(Description, TheVersionCommandAnswersTheDescriptionsVersion) {
  AppFixture f;
  GeneratedContext context = described(compiled_asset_table(), f.config);
  context.identity.version = "0.7.2";
  f.app->set_description(std::move(context));
  auto reply = app_version(*f.app, CommandInput{"app_version", WindowId::Settings, json::object()});
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(*reply, "0.7.2");
}

TEST(Description, TheUpdaterReadsItsManifestsAndComparesWithItsPackageVersion) {
  auto http = std::make_shared<ScriptedHttp>();
  AppFixture f(testing::test_config(), http);  // a configuration that names no manifest
  f.register_state();
  GeneratedContext context = described(compiled_asset_table(), f.config);
  context.updater.endpoints = {"https://a.example.invalid/latest.json",
                               "https://b.example.invalid/latest.json"};
  context.package.version = {0, 7, 0};
  f.app->set_description(std::move(context));

  auto updater = Updater::build(*f.app);
  ASSERT_TRUE(updater.ok()) << updater.error();
  http->push(ScriptedReply::failure(HttpErrorKind::Connect));
  // The second manifest offers the version the description already has: no update.
  http->push(ScriptedReply::ok({R"({"version":"0.7.0","platforms":{}})"}));
  auto checked = updater->check(std::stop_token());
  ASSERT_TRUE(checked.ok()) << checked.error();
  EXPECT_FALSE(checked->has_value());

  const std::vector<HttpRequest> requests = http->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].url, "https://a.example.invalid/latest.json");
  EXPECT_EQ(requests[1].url, "https://b.example.invalid/latest.json");
  bool agent = false;
  for (const auto& [name, value] : requests[1].headers)
    if (name == "User-Agent") agent = value == "Velorin/0.7.0";
  EXPECT_TRUE(agent);
}

}  // namespace
}  // namespace velorin
