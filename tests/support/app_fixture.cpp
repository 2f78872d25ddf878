#include "support/app_fixture.h"

#include <gtest/gtest.h>

#include "platform/fake/thread_check.h"

namespace velorin::testing {

const Config& test_config() {
  static const Config config{
      .app_id = "com.lurvik.velorin",
      .product_name = "Velorin",
      .version = "0.6.18",
      .gemini_api_base = "http://127.0.0.1:9/v1beta",
      .service_bases = {"http://127.0.0.1:9/velorin", "http://127.0.0.1:10/velorin"},
      .update_manifests = {},
      .update_public_key = "",
      .web_base = "https://example.invalid/velorin",
      .donation_url = "https://example.invalid/donate",
      .report_mailbox = "mailto:report@example.invalid",
      .api_key_page = "https://example.invalid/apikey",
      .calendar_template = "https://example.invalid/calendar?action=TEMPLATE",
      .web_search = "https://example.invalid/search",
      // The fake video site of the tests, reached through its loopback proxy.
      .video_scheme = "http",
      .video_domain = "video.test",
      .video_music_domain = "music.video.test",
      .video_short_domain = "vid.test",
      .consent_domain = "consent-site.test",
      .transcript_report_host = "transcript.velorin-test.invalid",
  };
  return config;
}

Config test_config_with(std::string gemini_api_base, std::vector<std::string> service_bases) {
  Config config = test_config();
  config.gemini_api_base = std::move(gemini_api_base);
  config.service_bases = std::move(service_bases);
  return config;
}

void create_window(fake::FakeWindowHost& windows, const std::string& label) {
  WindowSpec spec;
  spec.label = label;
  spec.url = "index.html?view=" + label;
  spec.title = "Velorin";
  spec.width = 470;
  spec.height = 260;
  EXPECT_TRUE(windows.create(spec)) << label;
}

AppFixture::AppFixture(std::shared_ptr<HttpClient> http_client, fake::FakeClock::Mode clock_mode)
    : AppFixture(test_config(), std::move(http_client), clock_mode) {}

AppFixture::AppFixture(Config own_config, std::shared_ptr<HttpClient> http_client,
                       fake::FakeClock::Mode clock_mode)
    : fake(dir.path(), clock_mode), http(std::move(http_client)), config(std::move(own_config)) {
  fake::set_thread_violation_handler([](const std::string& what) { ADD_FAILURE() << what; });
  app = std::make_unique<App>(fake.ports(), config, executor,
                              [this](std::chrono::milliseconds) { return http; });
}

AppFixture::~AppFixture() {
  app.reset();
  fake::set_thread_violation_handler(nullptr);
}

AppState& AppFixture::register_state(Settings settings) {
  const auto path = *fake.paths.data_dir() / "settings.json";
  app->register_state(std::make_unique<AppState>(path, http, std::move(settings)));
  return app->state();
}

AppState& AppFixture::register_state() {
  Settings settings = default_settings();
  settings.install_id = "00000000-0000-4000-8000-000000000000";
  return register_state(std::move(settings));
}

}  // namespace velorin::testing
