// Self-update on the real desktop: a loopback manifest announces a newer signed build of a small
// test program; the tray's item names it, and installing replaces the program with the verified
// bytes, starts it and ends the main loop.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "app/tray.h"
#include "base/config.h"
#include "base/executor.h"
#include "commands/update.h"
#include "commands/update/manifest.h"
#include "core/app.h"
#include "core/settings.h"
#include "net/curl_client.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/tray_sni.h"
#include "support/loopback.h"
#include "support/minisign_signer.h"
#include "support/temp_dir.h"

namespace velorin {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackServer;
using testing::Script;
using testing::ScriptedResponse;

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

std::optional<std::string> item_label(StatusNotifierTray& tray, int index) {
  GList* children = gtk_container_get_children(GTK_CONTAINER(tray.menu()));
  GList* item = g_list_nth(children, static_cast<guint>(index));
  std::optional<std::string> label;
  if (item && GTK_IS_MENU_ITEM(item->data) && !GTK_IS_SEPARATOR_MENU_ITEM(item->data))
    label = gtk_menu_item_get_label(GTK_MENU_ITEM(item->data));
  g_list_free(children);
  return label;
}

TEST(UpdateOnTheDesktop, ANewerSignedBuildIsAnnouncedInstalledAndStarted) {
  testing::TempDir dir;
  const std::filesystem::path program = dir / "bin" / "velorin";
  const std::filesystem::path marker = dir / "started";
  std::filesystem::create_directories(program.parent_path());
  testing::write_file(program, "#!/bin/sh\nexit 3\n");
  ASSERT_EQ(::chmod(program.c_str(), 0750), 0);
  // The new build: it reports its arguments once it runs.
  const std::string package = "#!/bin/sh\n# build 0.7.0\necho \"$#\" > '" + marker.string() +
                              ".tmp' && mv '" + marker.string() + ".tmp' '" + marker.string() +
                              "'\n" + std::string(4000, '#') + "\n";

  testing::SigningKey key;
  LoopbackServer server;
  Script manifests(ScriptedResponse::json(
      200, json{{"version", "0.7.0"},
                {"notes", "Faster"},
                {"pub_date", "2026-12-01T10:00:00Z"},
                {"platforms",
                 {{std::string(update_platform_key()),
                   {{"url", server.origin() + "/velorin-0.7.0"},
                    {"signature", key.sign_base64(package, "timestamp:1 version:0.7.0")}}}}}}
               .dump()));
  Script packages(ScriptedResponse::text(200, package, "application/octet-stream"));
  server.route("GET", "/updates/latest.json", manifests);
  server.route("GET", "/velorin-0.7.0", packages);

  Config config = build_config();
  config.app_id = "com.lurvik.velorin.updatetest";
  config.update_manifests = {server.origin() + "/updates/latest.json"};
  config.update_public_key = key.public_key();
  config.update_target = program.string();

  auto platform = linux_desktop::LinuxPlatform::open(config, {"velorin"});
  ASSERT_TRUE(platform) << platform.error();
  ThreadExecutor executor;
  auto http = make_curl_client(CurlOptions{.connect_timeout = 5s});
  {
    App app((*platform)->ports(), config, executor,
            [http](std::chrono::milliseconds) { return http; });
    app.register_state(std::make_unique<AppState>(dir / "settings.json", http, default_settings()));
    ASSERT_TRUE(build_tray(app));
    auto* tray = dynamic_cast<StatusNotifierTray*>(&app.platform().tray);
    ASSERT_NE(tray, nullptr);
    constexpr int kUpdateItem = 6;  // after status, separator, menu, snip, settings, pause
    ASSERT_EQ(item_label(*tray, kUpdateItem), "Check for updates");

    std::atomic<bool> checked{false};
    executor.spawn([&] {
      EXPECT_TRUE(check_and_announce(app));
      checked = true;
    });
    ASSERT_TRUE(pump_until([&] {
      return checked.load() && item_label(*tray, kUpdateItem) == "Update to 0.7.0";
    })) << "the tray item still reads "
        << item_label(*tray, kUpdateItem).value_or("nothing");

    Status<> installed = fail("not run");
    std::atomic<bool> done{false};
    executor.spawn([&] {
      installed = install_update_now(app);
      done = true;
    });
    // Installing ends the main loop with code 0; the guard only ends a hang.
    const guint guard = g_timeout_add_seconds(
        60,
        [](gpointer loop) -> gboolean {
          static_cast<MainLoop*>(loop)->quit(99);
          return G_SOURCE_REMOVE;
        },
        &app.platform().main_loop);
    EXPECT_EQ(app.platform().main_loop.run(), 0);
    g_source_remove(guard);
    ASSERT_TRUE(pump_until([&] { return done.load(); }));
    ASSERT_TRUE(installed) << installed.error();

    EXPECT_EQ(testing::read_file(program), package);
    struct stat st {};
    ASSERT_EQ(::stat(program.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u);
    ASSERT_TRUE(pump_until([&] { return std::filesystem::exists(marker); }))
        << "the new build was not started";
    EXPECT_EQ(testing::read_file(marker), "0\n") << "started with no arguments";
  }
}

}  // namespace
}  // namespace velorin
