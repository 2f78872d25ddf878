// The self-update's tests on the fake platform: a maker's key, the manifest and package it
// serves through scripted HTTP, and the program around them.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/tray.h"
#include "commands/args.h"
#include "commands/update/manifest.h"
#include "support/app_fixture.h"
#include "support/minisign_signer.h"
#include "support/scripted_http.h"

namespace velorin::testing {

inline constexpr const char* kManifestUrl = "https://updates.example.invalid/velorin/latest.json";
inline constexpr const char* kPackageUrl = "https://updates.example.invalid/velorin/velorin-0.7.0";
inline constexpr const char* kUpdateTarget = "/opt/velorin/bin/velorin";
// 626 bytes, long enough for serve_package to split into pieces of 300 and 326.
inline const std::string kPackage = "#!/bin/sh\n# velorin 0.7.0\n" + std::string(600, 'x');

// Without notes the key stays, with null as its value. The second platform entry makes the reader
// pick its own instead of taking whatever is there.
inline std::string manifest(const std::string& version, const std::string& signature,
                            std::optional<std::string> notes = "Faster answers") {
  json m = {
      {"version", version},
      {"notes", notes ? json(*notes) : json(nullptr)},
      {"pub_date", "2026-12-01T10:00:00Z"},
      {"platforms",
       {{std::string(update_platform_key()), {{"url", kPackageUrl}, {"signature", signature}}},
        {"windows-x86_64", {{"url", "https://example.invalid/x.msi"}, {"signature", "x"}}}}}};
  return m.dump();
}

// The page's arguments of a command without any.
inline const json kNoArgs = json::object();
inline CommandInput no_args(std::string_view name) {
  return CommandInput{name, WindowId::Settings, kNoArgs};
}

// Base for the update tests. A test queues replies with the serve functions, starts a command,
// calls pump() to let the work finish, then reads the events, the tray or the replacements.
class UpdateTest : public ::testing::Test {
 public:
  explicit UpdateTest(fake::FakeClock::Mode mode = fake::FakeClock::Mode::AutoAdvance)
      : http(std::make_shared<ScriptedHttp>()), f(config_for(key), http, mode) {
    state = &f.register_state();
    testing::create_window(f.fake.windows, "settings");
  }

  // Static because the constructor calls it while the members are still being set up.
  static Config config_for(const SigningKey& key) {
    Config config = testing::test_config();
    config.update_manifests = {kManifestUrl};
    config.update_public_key = key.public_key();
    config.update_target = kUpdateTarget;
    return config;
  }

  void serve_manifest(const std::string& body) { http->push(ScriptedReply::ok({body})); }
  // Sends the body in two pieces. `bytes` must hold at least 300 bytes, since substr throws when
  // it starts past the end.
  void serve_package(const std::string& bytes, bool with_length = true) {
    ScriptedReply reply = ScriptedReply::ok({bytes.substr(0, 300), bytes.substr(300)});
    if (with_length) reply.headers = {{"content-length", std::to_string(bytes.size())}};
    http->push(reply);
  }
  // A newer version with its package, signed as a maker signs it.
  void serve_good_update() {
    serve_manifest(manifest("0.7.0", key.sign_base64(kPackage, "timestamp:1 version:0.7.0")));
    serve_package(kPackage);
  }

  void pump() {
    // Work on one queue can post to the other, so both are run until a pass finds nothing. The sum
    // makes both run each time, where || would skip the second.
    while (f.executor.run_all() + f.fake.main_loop.run_pending() > 0) {
    }
  }
  std::vector<ordered_json> events(const std::string& name) {
    std::vector<ordered_json> out;
    for (const auto& [event, payload] : f.fake.pages.events_of("settings"))
      if (event == name) out.push_back(payload);
    return out;
  }
  // Empty both when there is no tray and when no item has this id.
  std::optional<std::string> tray_text(const std::string& id) {
    auto spec = f.fake.tray.spec();
    if (!spec) return std::nullopt;
    for (const TrayMenuItem& item : spec->items)
      if (item.id == id) return item.text;
    return std::nullopt;
  }
  // A failed ASSERT leaves only this helper, so the calling test goes on.
  void build_tray() { ASSERT_TRUE(velorin::build_tray(*f.app)); }
  bool installed() const { return !f.fake.self_install.replacements().empty(); }

  // Members are set up in this order: the key must come before the fixture, whose config holds its
  // public half.
  SigningKey key;
  std::shared_ptr<ScriptedHttp> http;
  AppFixture f;
  AppState* state = nullptr;
};

}  // namespace velorin::testing
