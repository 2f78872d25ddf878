#pragma once
// An App on the fake platform with its state registered, for tests of the core and the pipeline.
#include <memory>
#include <string>
#include <vector>

#include "core/app.h"
#include "platform/fake/platform.h"
#include "support/temp_dir.h"

namespace velorin::testing {

const Config& test_config();
// test_config() with the Gemini base and the service bases pointed elsewhere (at loopback fakes).
Config test_config_with(std::string gemini_api_base, std::vector<std::string> service_bases);

// A window as the window factory would have made it, for tests that need one to exist.
void create_window(fake::FakeWindowHost& windows, const std::string& label);

class AppFixture {
 public:
  // `http` serves every request of the App; null for tests that make none.
  explicit AppFixture(std::shared_ptr<HttpClient> http = nullptr,
                      fake::FakeClock::Mode clock_mode = fake::FakeClock::Mode::AutoAdvance);
  // The same with a configuration of the test's own.
  AppFixture(Config config, std::shared_ptr<HttpClient> http,
             fake::FakeClock::Mode clock_mode = fake::FakeClock::Mode::AutoAdvance);
  ~AppFixture();

  // Builds AppState from `settings` and registers it, as start-up does.
  AppState& register_state(Settings settings);
  AppState& register_state();  // default settings with a fixed install identifier

  TempDir dir;
  fake::FakePlatform fake;
  fake::ManualExecutor executor;
  std::shared_ptr<HttpClient> http;
  Config config;  // the App holds a reference to it
  std::unique_ptr<App> app;
};

}  // namespace velorin::testing
