#pragma once
// An App on the fake platform with its state registered, for tests of the core and the pipeline.
#include <memory>

#include "core/app.h"
#include "platform/fake/platform.h"
#include "support/temp_dir.h"

namespace velorin::testing {

const Config& test_config();

// A window as the window factory would have made it, for tests that need one to exist.
void create_window(fake::FakeWindowHost& windows, const std::string& label);

class AppFixture {
 public:
  // `http` serves every request of the App; null for tests that make none.
  explicit AppFixture(std::shared_ptr<HttpClient> http = nullptr,
                      fake::FakeClock::Mode clock_mode = fake::FakeClock::Mode::AutoAdvance);
  ~AppFixture();

  // Builds AppState from `settings` and registers it, as start-up does.
  AppState& register_state(Settings settings);
  AppState& register_state();  // default settings with a fixed install identifier

  TempDir dir;
  fake::FakePlatform fake;
  fake::ManualExecutor executor;
  std::shared_ptr<HttpClient> http;
  std::unique_ptr<App> app;
};

}  // namespace velorin::testing
