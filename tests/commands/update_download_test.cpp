// The package download against a loopback server that sends it slowly, piece by piece.
#include <gtest/gtest.h>

#include <thread>

#include "commands/update.h"
#include "commands/update/manifest.h"
#include "net/curl_client.h"
#include "support/app_fixture.h"
#include "support/loopback.h"
#include "support/minisign_signer.h"

namespace velorin {
namespace {

using namespace std::chrono_literals;
using testing::Gate;
using testing::LoopbackServer;
using testing::Script;
using testing::ScriptedChunk;
using testing::ScriptedResponse;

// Runs the curl client against a real local connection while the platform stays fake. Once the
// pushed replies are used up, each route falls back to its 404.
class SlowDownload : public ::testing::Test {
 protected:
  SlowDownload()
      : package(std::string(300, 'a') + std::string(300, 'b') + std::string(400, 'c')),
        manifests(ScriptedResponse::json(404, "{}")),
        packages(ScriptedResponse::json(404, "{}")),
        f(config(), make_curl_client(CurlOptions{.connect_timeout = 5s})) {
    server.route("GET", "/updates/latest.json", manifests);
    server.route("GET", "/velorin-0.7.0", packages);
    f.register_state();
    testing::create_window(f.fake.windows, "settings");
    // Pushed once only: a second check in the same test gets the 404.
    manifests.push(ScriptedResponse::json(
        200, json{{"version", "0.7.0"},
                  {"notes", nullptr},
                  {"pub_date", "2026-12-01T10:00:00Z"},
                  {"platforms",
                   {{std::string(update_platform_key()),
                     {{"url", server.origin() + "/velorin-0.7.0"},
                      {"signature", key.sign_base64(package, "version:0.7.0")}}}}}}
                 .dump()));
  }

  // Called while f is being built, so it may use only members declared before f.
  Config config() {
    Config c = testing::test_config();
    c.update_manifests = {server.origin() + "/updates/latest.json"};
    c.update_public_key = key.public_key();
    c.update_target = "/opt/velorin/bin/velorin";
    return c;
  }

  // The package in three pieces, the second and third each held until its gate opens.
  void serve_in_pieces(bool announce_length) {
    ScriptedResponse r = ScriptedResponse::text(200, "", "application/octet-stream");
    r.chunks = {{0ms, package.substr(0, 300), nullptr},
                {0ms, package.substr(300, 300), second},
                {0ms, package.substr(600), third}};
    // Without an announced length there is no total to work out a percentage from.
    r.announce_length = announce_length;
    packages.push(r);
  }

  std::vector<ordered_json> progress() {
    std::vector<ordered_json> out;
    for (const auto& [event, payload] : f.fake.pages.events_of("settings"))
      if (event == "update:progress") out.push_back(payload);
    return out;
  }

  // The installation runs on a worker because its hand-over needs the main thread, which the test
  // must keep pumping. Joining before the pump has seen done could leave the worker waiting for a
  // thread that waits for it.
  Status<> install_while(const std::function<void()>& meanwhile) {
    Status<> result = fail("not run");
    std::atomic<bool> done{false};
    std::thread worker([&] {
      result = install_update_now(*f.app);
      done = true;
      f.fake.main_loop.post([] {});  // wakes the pump below
    });
    meanwhile();
    EXPECT_TRUE(f.fake.main_loop.pump_until([&] { return done.load(); }, 20s));
    worker.join();
    // Runs whatever the worker posted last, so the caller finds the events delivered.
    f.fake.main_loop.run_pending();
    return result;
  }

  // Members are built in this order and the constructor relies on it: config() reads server and
  // key, so both must come before f. Being last, f is also destroyed first, while the server still
  // exists.
  testing::SigningKey key;
  LoopbackServer server;
  std::string package;
  Script manifests;
  Script packages;
  std::shared_ptr<Gate> second = std::make_shared<Gate>();
  std::shared_ptr<Gate> third = std::make_shared<Gate>();
  testing::AppFixture f;
};

TEST_F(SlowDownload, EachPieceSendsItsPercentAsItArrives) {
  serve_in_pieces(true);
  auto result = install_while([&] {
    // The first piece's share is out while the rest is still on its way.
    EXPECT_TRUE(f.fake.main_loop.pump_until([&] { return progress().size() == 1; }, 20s));
    EXPECT_EQ(progress(), std::vector<ordered_json>{30});
    second->open();
    EXPECT_TRUE(f.fake.main_loop.pump_until([&] { return progress().size() == 2; }, 20s));
    third->open();
  });
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(progress(), (std::vector<ordered_json>{30, 60, 100}));
  const auto replaced = f.fake.self_install.replacements();
  ASSERT_EQ(replaced.size(), 1u);
  EXPECT_EQ(replaced[0].bytes, package);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  ASSERT_NE(requests[1].header("accept"), nullptr);
  EXPECT_EQ(*requests[1].header("accept"), "application/octet-stream");
}

TEST_F(SlowDownload, APackageWithoutALengthSendsNoProgress) {
  serve_in_pieces(false);
  auto result = install_while([&] {
    // No progress event will come to wait for, so the test waits at the server until the package
    // has been asked for.
    ASSERT_TRUE(server.wait_for_requests(2));
    second->open();
    third->open();
  });
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(progress().empty());
  ASSERT_EQ(f.fake.self_install.replacements().size(), 1u);
  EXPECT_EQ(f.fake.self_install.replacements()[0].bytes, package);
}

// Quit fires the installation's stop token: a package that trickles ends there and then, and the
// install lock it held is free for the next installation.
TEST_F(SlowDownload, StoppingEndsATricklingDownloadAndFreesTheInstallation) {
  serve_in_pieces(true);
  std::stop_source quit;
  // Starts as ok, so the failure checked below can only have come from the installation.
  Status<> result = ok();
  std::atomic<bool> done{false};
  std::thread worker([&] {
    result = install_update_now(*f.app, quit.get_token());
    done = true;
    f.fake.main_loop.post([] {});
  });
  // The first event proves that the download is under way. The second piece is held at its gate,
  // so the download cannot complete before the stop.
  ASSERT_TRUE(f.fake.main_loop.pump_until([&] { return progress().size() == 1; }, 20s));
  quit.request_stop();
  EXPECT_TRUE(f.fake.main_loop.pump_until([&] { return done.load(); }, 20s))
      << "the download went on after the stop";
  worker.join();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Could not update: cancelled");
  EXPECT_TRUE(f.fake.self_install.replacements().empty());

  // The next installation is not kept waiting (its manifest is gone now).
  second->open();
  third->open();
  // Getting as far as the manifest's 404 shows that the lock was free.
  auto next = install_while([] {});
  ASSERT_FALSE(next);
  EXPECT_NE(next.error().find("404 Not Found"), std::string::npos) << next.error();
}

TEST_F(SlowDownload, AMissingPackageIsReportedWithItsStatus) {
  // No package was pushed, so the fallback of its route answers; the manifest before it is good.
  auto result = install_while([] {});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Could not update: Download request failed with status: 404 Not Found");
  EXPECT_TRUE(f.fake.self_install.replacements().empty());
}

}  // namespace
}  // namespace velorin
