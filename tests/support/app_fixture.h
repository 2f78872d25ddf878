#pragma once
// An App on the fake platform, for tests from the core up to the commands: its state registered
// on request, a manual task runner, and a page transport that delivers commands the way the
// window host does and collects their replies.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/app.h"
#include "core/app_state.h"
#include "platform/fake/platform.h"
#include "support/replace_ports.h"
#include "support/temp_dir.h"

namespace velorin::testing {

const Config& test_config();
// test_config() with the Gemini base and the service bases pointed elsewhere (at loopback fakes).
Config test_config_with(std::string gemini_api_base, std::vector<std::string> service_bases);

// A window as the window factory would have made it, for tests that need one to exist.
void create_window(fake::FakeWindowControl& windows, const std::string& label);

// What a test may choose about the App of an AppFixture.
struct AppOptions {
  // Serves every request of the App; null for tests that make none.
  std::shared_ptr<HttpClient> http = {};
  Config config = test_config();
  fake::FakeClock::Mode clock_mode = fake::FakeClock::Mode::AutoAdvance;
  // The App's task runner (a real one, say); null: the fixture's own `executor`.
  Executor* runtime = nullptr;
  // Changes the fake's ports before the App gets them (one port of the test's own, say).
  std::function<Platform(Platform)> wrap_ports = {};
};

// The replies to one command call, as they arrived.
struct Replies {
  std::mutex mutex;
  std::vector<CommandReply> list;
  std::vector<bool> on_main_thread;
  size_t count() {
    std::lock_guard lock(mutex);
    return list.size();
  }
};

class AppFixture {
 public:
  explicit AppFixture(AppOptions options);
  explicit AppFixture(std::shared_ptr<HttpClient> http = nullptr,
                      fake::FakeClock::Mode clock_mode = fake::FakeClock::Mode::AutoAdvance);
  // The same with a configuration of the test's own.
  AppFixture(Config config, std::shared_ptr<HttpClient> http,
             fake::FakeClock::Mode clock_mode = fake::FakeClock::Mode::AutoAdvance);
  ~AppFixture();
  AppFixture(const AppFixture&) = delete;
  AppFixture& operator=(const AppFixture&) = delete;

  // Builds AppState from `settings` and registers it, as start-up does.
  AppState& register_state(Settings settings);
  AppState& register_state();  // default settings with a fixed install identifier

  // Calls of the fake's ports made off the main thread; each one has failed the test already.
  std::vector<std::string> violations();

  // Delivers a call from the page of `label`; the replies arrive in the returned record.
  std::shared_ptr<Replies> send(const std::string& label, const std::string& name, json args);
  // Delivers a call and runs queued tasks and main-thread work until nothing is left. The call
  // must have been answered exactly once, on the main thread.
  CommandReply call(const std::string& label, const std::string& name, json args);

  TempDir dir;
  fake::FakePlatform fake;
  fake::ManualExecutor executor;  // the App's task runner unless the options name another
  std::shared_ptr<HttpClient> http;
  Config config;                  // the App holds a reference to it
  std::optional<Platform> ports;  // the fake's, as the options changed them; the App's
  std::unique_ptr<App> app;

 private:
  // The newest fixture alive hears of calls off the main thread.
  static void watch_threads();
  void note_violation(const std::string& what);

  std::mutex violations_mutex_;
  std::vector<std::string> violations_;
};

}  // namespace velorin::testing
