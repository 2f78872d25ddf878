// The build-time description handed to the App is what the shell serves, guards and shows, and
// what the version command and the updater read: never a second copy made elsewhere.
#include <gtest/gtest.h>

#include <array>

#include "app/startup.h"
#include "commands/app_commands.h"
#include "commands/update/updater.h"
#include "core/appconfig/config.h"
#include "support/app_fixture.h"
#include "support/app_response.h"
#include "support/scripted_http.h"

namespace velorin {
namespace {

using testing::AppFixture;
using testing::header;
using testing::ScriptedHttp;
using testing::ScriptedReply;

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
