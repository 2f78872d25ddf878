/*
 * Builds an App on the fake platform and lets tests send it commands and collect the replies. A
 * command goes through the handler the constructor installs on the fake's pages, and its replies
 * land in a shared, locked record. Fixtures may overlap in lifetime: a list of those alive decides
 * which one hears about calls made on the wrong thread. State has to be registered separately,
 * since the constructor leaves that out.
 */
#include "support/app_fixture.h"

#include <gtest/gtest.h>

#include <thread>

#include "commands/dispatcher.h"
#include "platform/fake/thread_check.h"
#include "support/window_spec.h"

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

void create_window(fake::FakeWindowControl& windows, const std::string& label) {
  EXPECT_TRUE(windows.create(page_window_spec(label))) << label;
}

namespace {

// Every fixture alive, oldest first.
std::vector<AppFixture*>& live_fixtures() {
  static std::vector<AppFixture*> fixtures;
  return fixtures;
}

}  // namespace

// The order matters: the fixture joins the list and watches threads before the ports are wrapped
// and the App is built, so violations during that work are noted too. The ports must be in place
// before the App, which is given *ports.
AppFixture::AppFixture(AppOptions options)
    : fake(dir.path(), options.clock_mode),
      http(std::move(options.http)),
      config(std::move(options.config)) {
  live_fixtures().push_back(this);
  watch_threads();
  ports.emplace(options.wrap_ports ? options.wrap_ports(fake.ports()) : fake.ports());
  // The client factory ignores the duration it is asked for and hands out the one shared client,
  // so a test sees all requests of the App on the object it supplied.
  app = std::make_unique<App>(*ports, config, options.runtime ? *options.runtime : executor,
                              [this](std::chrono::milliseconds) { return http; });
  // The handler looks up `app` when a call arrives, so it must not be invoked once the destructor
  // has reset it.
  fake.pages.set_command_handler(
      [this](CommandCall call) { handle_command(*app, std::move(call)); });
}

AppFixture::AppFixture(std::shared_ptr<HttpClient> http_client, fake::FakeClock::Mode clock_mode)
    : AppFixture(AppOptions{.http = std::move(http_client), .clock_mode = clock_mode}) {}

AppFixture::AppFixture(Config own_config, std::shared_ptr<HttpClient> http_client,
                       fake::FakeClock::Mode clock_mode)
    : AppFixture(AppOptions{.http = std::move(http_client),
                            .config = std::move(own_config),
                            .clock_mode = clock_mode}) {}

// The App goes first, while the fake, the ports and the configuration it uses still exist.
// Watching again after leaving the list replaces the handler that holds this fixture's pointer:
// the next newest fixture takes over, or the handler is cleared when none is left.
AppFixture::~AppFixture() {
  app.reset();
  std::erase(live_fixtures(), this);
  watch_threads();
}

void AppFixture::watch_threads() {
  if (live_fixtures().empty()) return fake::set_thread_violation_handler(nullptr);
  AppFixture* newest = live_fixtures().back();
  fake::set_thread_violation_handler([newest](const std::string& what) {
    ADD_FAILURE() << what;
    newest->note_violation(what);
  });
}

// Runs on whichever thread made the offending call, hence the lock, and hence violations() returns
// a copy.
void AppFixture::note_violation(const std::string& what) {
  std::lock_guard lock(violations_mutex_);
  violations_.push_back(what);
}

std::vector<std::string> AppFixture::violations() {
  std::lock_guard lock(violations_mutex_);
  return violations_;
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

// The calling thread counts as the main thread for the record. The reply callback shares ownership
// of the record, so a reply that comes after the test dropped its pointer still has somewhere to
// go.
std::shared_ptr<Replies> AppFixture::send(const std::string& label, const std::string& name,
                                          json args) {
  auto replies = std::make_shared<Replies>();
  const auto main = std::this_thread::get_id();
  CommandCall call{label, name, std::move(args), [replies, main](CommandReply reply) {
                     std::lock_guard lock(replies->mutex);
                     replies->list.push_back(std::move(reply));
                     replies->on_main_thread.push_back(std::this_thread::get_id() == main);
                   }};
  fake.pages.command_handler()(std::move(call));
  return replies;
}

CommandReply AppFixture::call(const std::string& label, const std::string& name, json args) {
  auto replies = send(label, name, std::move(args));
  // Tasks may post main-thread work and the other way round, so both queues run in turns until a
  // round does nothing. With `+` both run in every round; `||` would skip the second whenever the
  // first had work. Only the fixture's own executor is driven, not a runtime named in the options.
  while (executor.run_all() + fake.main_loop.run_pending() > 0) {
  }
  std::lock_guard lock(replies->mutex);
  EXPECT_EQ(replies->list.size(), 1u) << name;
  // EXPECT_EQ does not stop the function, and front() of an empty list is undefined, so a missing
  // reply returns early as a failed one.
  if (replies->list.empty()) return CommandReply{false, nullptr, "no reply"};
  EXPECT_TRUE(replies->on_main_thread.front()) << name;
  return replies->list.front();
}

}  // namespace velorin::testing
