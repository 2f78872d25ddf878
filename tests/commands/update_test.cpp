// Self-update on the fake platform: the signed package checks, the announcement, the commands,
// the installation and its restart, the automatic loop on virtual time, the tray's check and
// the store route.
#include "commands/update.h"

#include <gtest/gtest.h>

#include <thread>

#include "app/tray.h"
#include "commands/update/updater.h"
#include "commands/update/version.h"
#include "commands/update_commands.h"
#include "core/hotkeys.h"
#include "core/settings.h"
#include "support/app_fixture.h"
#include "support/minisign_signer.h"
#include "support/scripted_http.h"
#include "support/wait.h"

namespace velorin {
namespace {

using namespace std::chrono_literals;
using testing::AppFixture;
using testing::ScriptedHttp;
using testing::ScriptedReply;
using testing::SignatureKind;
using testing::SigningKey;

constexpr const char* kManifestUrl = "https://updates.example.invalid/velorin/latest.json";
constexpr const char* kPackageUrl = "https://updates.example.invalid/velorin/velorin-0.7.0";
constexpr const char* kUpdateTarget = "/opt/velorin/bin/velorin";
const std::string kPackage = "#!/bin/sh\n# velorin 0.7.0\n" + std::string(600, 'x');

std::string manifest(const std::string& version, const std::string& signature,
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
const json kNoArgs = json::object();
CommandInput no_args(std::string_view name) {
  return CommandInput{name, "settings", kNoArgs};
}

class UpdateTest : public ::testing::Test {
 public:
  explicit UpdateTest(fake::FakeClock::Mode mode = fake::FakeClock::Mode::AutoAdvance)
      : http(std::make_shared<ScriptedHttp>()), f(config_for(key), http, mode) {
    state = &f.register_state();
    testing::create_window(f.fake.windows, "settings");
  }

  static Config config_for(const SigningKey& key) {
    Config config = testing::test_config();
    config.update_manifests = {kManifestUrl};
    config.update_public_key = key.public_key();
    config.update_target = kUpdateTarget;
    return config;
  }

  void serve_manifest(const std::string& body) { http->push(ScriptedReply::ok({body})); }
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
    while (f.executor.run_all() + f.fake.main_loop.run_pending() > 0) {
    }
  }
  std::vector<ordered_json> events(const std::string& name) {
    std::vector<ordered_json> out;
    for (const auto& [event, payload] : f.fake.windows.events_of("settings"))
      if (event == name) out.push_back(payload);
    return out;
  }
  std::optional<std::string> tray_text(const std::string& id) {
    auto spec = f.fake.tray.spec();
    if (!spec) return std::nullopt;
    for (const TrayMenuItem& item : spec->items)
      if (item.id == id) return item.text;
    return std::nullopt;
  }
  void build_tray() { ASSERT_TRUE(velorin::build_tray(*f.app)); }
  bool installed() const { return !f.fake.self_install.replacements().empty(); }

  SigningKey key;
  std::shared_ptr<ScriptedHttp> http;
  AppFixture f;
  AppState* state = nullptr;
};

// ---- the signed package --------------------------------------------------------------------

struct PackageCase {
  const char* name;
  std::function<std::string(const SigningKey& key)> manifest;  // served with kPackage
  const char* error;  // nullptr: installs; "": no update, nothing downloaded
};

class PackageCheck : public UpdateTest, public ::testing::WithParamInterface<PackageCase> {};

TEST_P(PackageCheck, OnlyAGenuineNewerPackageIsInstalled) {
  const PackageCase& c = GetParam();
  serve_manifest(c.manifest(key));
  serve_package(kPackage);

  auto result = install_update_now(*f.app);
  pump();
  if (!c.error) {
    ASSERT_TRUE(result) << result.error();
    const auto replaced = f.fake.self_install.replacements();
    ASSERT_EQ(replaced.size(), 1u);
    EXPECT_EQ(replaced[0].target, kUpdateTarget);
    EXPECT_EQ(replaced[0].bytes, kPackage);
    EXPECT_EQ(f.fake.self_install.starts(), std::vector<std::filesystem::path>{kUpdateTarget});
    EXPECT_TRUE(f.fake.single_instance.released());
    EXPECT_TRUE(f.fake.main_loop.quit_requested());
    EXPECT_EQ(f.fake.main_loop.exit_code(), 0);
    return;
  }
  EXPECT_FALSE(installed());
  EXPECT_TRUE(f.fake.self_install.starts().empty());
  EXPECT_FALSE(f.fake.single_instance.released());
  EXPECT_FALSE(f.fake.main_loop.quit_requested());
  if (std::string_view(c.error).empty()) {
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(http->requests().size(), 1u) << "nothing is downloaded without an update";
  } else {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), std::string("Could not update: ") + c.error);
  }
}

std::string flip_byte(std::string s, size_t at) {
  s[at] ^= 0x01;
  return s;
}

INSTANTIATE_TEST_SUITE_P(
    Signatures, PackageCheck,
    ::testing::Values(
        PackageCase{"GoodPackage",
                    [](const SigningKey& k) {
                      return manifest("0.7.0", k.sign_base64(kPackage, "version:0.7.0"));
                    },
                    nullptr},
        PackageCase{"OneByteChanged",
                    [](const SigningKey& k) {
                      return manifest("0.7.0",
                                      k.sign_base64(flip_byte(kPackage, 40), "version:0.7.0"));
                    },
                    "the package does not match its signature"},
        PackageCase{"AnotherKeysSignature",
                    [](const SigningKey&) {
                      return manifest("0.7.0", SigningKey().sign_base64(kPackage, "version:0.7.0"));
                    },
                    "the package was signed with another key"},
        PackageCase{"AnotherKeyUnderThisKeysId",
                    [](const SigningKey& k) {
                      SigningKey other;
                      other.key_id = k.key_id;
                      return manifest("0.7.0", other.sign_base64(kPackage, "version:0.7.0"));
                    },
                    "the package does not match its signature"},
        PackageCase{"EditedTrustedComment",
                    [](const SigningKey& k) {
                      std::string sig = k.sign(kPackage, "timestamp:1 version:0.7.0");
                      sig.replace(sig.find("timestamp:1"), 11, "timestamp:2");
                      return manifest("0.7.0", testing::base64(sig));
                    },
                    "the signature's trusted comment does not match its signature"},
        // Both algorithms of the format are accepted: the legacy one signs the file itself.
        PackageCase{"LegacyAlgorithmSignature",
                    [](const SigningKey& k) {
                      return manifest(
                          "0.7.0", k.sign_base64(kPackage, "version:0.7.0", SignatureKind::Legacy));
                    },
                    nullptr},
        // A legacy signature passed off as a hashed one (or the reverse) holds for neither.
        PackageCase{"LegacySignatureRelabelled",
                    [](const SigningKey& k) {
                      std::string sig = k.sign(kPackage, "version:0.7.0", SignatureKind::Legacy);
                      const size_t line = sig.find('\n') + 1;
                      std::string raw =
                          *decode_base64(sig.substr(line, sig.find('\n', line) - line));
                      raw[1] = 'D';
                      sig.replace(line, sig.find('\n', line) - line, testing::base64(raw));
                      return manifest("0.7.0", testing::base64(sig));
                    },
                    "the package does not match its signature"},
        PackageCase{"Downgrade",
                    [](const SigningKey& k) {
                      return manifest("0.6.9", k.sign_base64(kPackage, "version:0.6.9"));
                    },
                    ""},
        PackageCase{"SameVersion",
                    [](const SigningKey& k) {
                      return manifest("0.6.18", k.sign_base64(kPackage, "version:0.6.18"));
                    },
                    ""},
        PackageCase{"ReplayedOlderManifest",
                    [](const SigningKey& k) {
                      return manifest("0.6.17", k.sign_base64(kPackage, "version:0.6.17"));
                    },
                    ""},
        // An old signed package offered again under a newer version number.
        PackageCase{"OlderPackageUnderANewerVersion",
                    [](const SigningKey& k) {
                      return manifest("0.7.0", k.sign_base64(kPackage, "version:0.6.17"));
                    },
                    "the signature is not for version 0.7.0"},
        PackageCase{"SignatureNamingNoVersion",
                    [](const SigningKey& k) {
                      return manifest("0.7.0",
                                      k.sign_base64(kPackage, "timestamp:1\tfile:velorin"));
                    },
                    "the signature is not for version 0.7.0"},
        PackageCase{"NotAMinisignSignature",
                    [](const SigningKey&) {
                      return manifest("0.7.0", testing::base64("untrusted comment: x\nabc\n"));
                    },
                    "the signature is not a minisign signature"}),
    [](const auto& info) { return std::string(info.param.name); });

struct VersionCase {
  const char* candidate;
  const char* current;
  bool newer;
};

class VersionOrder : public ::testing::TestWithParam<VersionCase> {};

TEST_P(VersionOrder, ComparesAsNumbers) {
  const VersionCase& c = GetParam();
  EXPECT_EQ(is_newer_version(c.candidate, c.current), c.newer) << c.candidate << " " << c.current;
}

INSTANTIATE_TEST_SUITE_P(
    Versions, VersionOrder,
    ::testing::Values(VersionCase{"0.6.19", "0.6.18", true}, VersionCase{"0.6.100", "0.6.18", true},
                      VersionCase{"0.6.9", "0.6.18", false}, VersionCase{"0.6.18", "0.6.18", false},
                      VersionCase{"0.7", "0.6.18", true}, VersionCase{"0.7", "0.7.0", false},
                      VersionCase{"0.7.0.1", "0.7.0", true}, VersionCase{"1.0.0", "0.99.99", true},
                      VersionCase{"10.0.0", "9.0.0", true},
                      VersionCase{"0.7.0-beta", "0.6.18", false},
                      VersionCase{"v0.7.0", "0.6.18", false}, VersionCase{"0..7", "0.6.18", false},
                      VersionCase{"", "0.6.18", false}, VersionCase{"0.7.0.", "0.6.18", false},
                      VersionCase{"99999999999999999999", "0.6.18", false}));

TEST(ManifestReading, TakesThisPlatformsEntryAndNamesWhatIsMissing) {
  const std::string key(update_platform_key());
  EXPECT_TRUE(key.starts_with("linux-")) << key;
#if defined(__x86_64__)
  EXPECT_EQ(key, "linux-x86_64");
#endif
  auto without = [&](const char* field) {
    json m = {{"version", "0.7.0"}, {"platforms", {{key, {{"url", "u"}, {"signature", "c2ln"}}}}}};
    m["platforms"][key].erase(field);
    return read_manifest(m.dump(), "0.6.18", key);
  };
  auto no_url = without("url");
  ASSERT_FALSE(no_url);
  EXPECT_EQ(no_url.error(), "the `url` field was not set on the updater response");
  auto no_signature = without("signature");
  ASSERT_FALSE(no_signature);
  EXPECT_EQ(no_signature.error(), "the `signature` field was not set on the updater response");

  auto other_platform = read_manifest(
      R"({"version":"0.7.0","platforms":{"windows-x86_64":{"url":"u","signature":"c2ln"}}})",
      "0.6.18", key);
  ASSERT_FALSE(other_platform);
  EXPECT_EQ(other_platform.error(), "the update manifest has no package for " + key);
  // An older manifest needs no entry at all: it offers nothing.
  auto older = read_manifest(R"({"version":"0.6.1"})", "0.6.18", key);
  ASSERT_TRUE(older);
  EXPECT_FALSE(*older);
  EXPECT_FALSE(read_manifest("[1]", "0.6.18", key));
  EXPECT_FALSE(read_manifest(R"({"version":"soon"})", "0.6.18", key));
}

TEST(UpdateKey, OnlyAMinisignPublicKeyFileIsAKey) {
  SigningKey key;
  auto good = read_minisign_public_key(key.public_key());
  ASSERT_TRUE(good) << good.error();
  EXPECT_EQ(good->key_id, key.key_id);
  EXPECT_FALSE(read_minisign_public_key("not base64!"));
  // The bare key line without its file.
  const std::string file = *decode_base64(key.public_key());
  EXPECT_FALSE(read_minisign_public_key(testing::base64(file.substr(file.find('\n') + 1))));
  EXPECT_FALSE(read_minisign_public_key(testing::base64("untrusted comment: x\nRWQ=\n")));
}

// ---- download progress -----------------------------------------------------------------------

struct ProgressCase {
  uint64_t received;
  std::optional<uint64_t> length;
  std::optional<uint32_t> percent;
};

TEST(DownloadProgress, IsWholePercentOfTheAnnouncedLengthAndNothingWithoutOne) {
  const ProgressCase cases[] = {
      {300, 1000, 30},      {600, 1000, 60}, {1000, 1000, 100}, {1, 3, 33},
      {2, 3, 66},           {3, 3, 100},     {1200, 1000, 120}, {5, std::nullopt, std::nullopt},
      {5, 0, std::nullopt},
  };
  for (const ProgressCase& c : cases)
    EXPECT_EQ(progress_percent(c.received, c.length), c.percent) << c.received;
}

TEST(DownloadProgress, ContentLengthIsReadStrictly) {
  const std::pair<const char*, std::optional<uint64_t>> cases[] = {
      {"1000", 1000},
      {"+42", 42},
      {"0", 0},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"", std::nullopt},
      {"-1", std::nullopt},
      {"12 ", std::nullopt},
      {"1e3", std::nullopt},
      {"+", std::nullopt},
      {"1\x01", std::nullopt},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(parse_content_length(text), value) << text;
  EXPECT_EQ(status_line(404), "404 Not Found");
  EXPECT_EQ(status_line(599), "599 <unknown status code>");
}

TEST_F(UpdateTest, ProgressEventsFollowTheChunksAndAnUnknownLengthSendsNone) {
  serve_good_update();
  ASSERT_TRUE(install_update_now(*f.app));
  pump();
  const size_t n = kPackage.size();
  EXPECT_EQ(events("update:progress"), (std::vector<ordered_json>{300 * 100 / n, 100}));
}

class UpdateWithoutLength : public UpdateTest {};

TEST_F(UpdateWithoutLength, InstallsWithoutAnyProgressEvent) {
  serve_manifest(manifest("0.7.0", key.sign_base64(kPackage, "version:0.7.0")));
  serve_package(kPackage, /*with_length=*/false);
  ASSERT_TRUE(install_update_now(*f.app));
  pump();
  EXPECT_TRUE(events("update:progress").empty());
  EXPECT_TRUE(installed());
}

TEST_F(UpdateTest, TheDownloadHasAnOverallLimitOfMinutes) {
  serve_good_update();
  ASSERT_TRUE(install_update_now(*f.app));
  const auto requests = http->requests();
  ASSERT_EQ(requests.size(), 2u);
  const HttpRequest& download = requests[1];
  EXPECT_EQ(download.url, kPackageUrl);
  // However slowly its pieces come (each within its own limit), the download ends within this,
  // and with it the installation that holds the install lock.
  EXPECT_GE(download.total_timeout, std::chrono::minutes(5));
  EXPECT_LE(download.total_timeout, std::chrono::minutes(30));
  EXPECT_GT(download.total_timeout, download.chunk_timeout);
}

TEST_F(UpdateTest, DownloadRefusalsCarryTheStatusAndInstallNothing) {
  serve_manifest(manifest("0.7.0", key.sign_base64(kPackage, "version:0.7.0")));
  http->push(ScriptedReply::ok({"gone"}, 404));
  auto result = install_update_now(*f.app);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Could not update: Download request failed with status: 404 Not Found");
  EXPECT_FALSE(installed());
}

// ---- installation ------------------------------------------------------------------------------

TEST_F(UpdateTest, AReplacementThatFailsLeavesTheProgramRunningAndHoldingItsName) {
  serve_good_update();
  f.fake.self_install.fail_replace(
      "cannot write beside /opt/velorin/bin/velorin: Permission denied");
  auto result = install_update_now(*f.app);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "Could not update: cannot write beside /opt/velorin/bin/velorin: Permission denied");
  EXPECT_TRUE(f.fake.self_install.starts().empty());
  EXPECT_FALSE(f.fake.single_instance.released());
  EXPECT_FALSE(f.fake.main_loop.quit_requested());

  // A later attempt starts from scratch and can succeed.
  f.fake.self_install.fail_replace(std::nullopt);
  serve_good_update();
  ASSERT_TRUE(install_update_now(*f.app));
  EXPECT_TRUE(installed());
}

// ---- the hand-over to the new build
// --------------------------------------------------------------

// The steps of an installation as the port log records them.
std::vector<std::string> hand_over_steps(const fake::PortLog& log) {
  std::vector<std::string> steps;
  for (const std::string& line : log.lines())
    if (line.starts_with("self_install.") || line.starts_with("single_instance.") ||
        line.starts_with("hotkeys.release_all") || line.starts_with("tray.set_shown"))
      steps.push_back(line);
  return steps;
}

struct HandOverCase {
  const char* name;
  std::function<void(fake::FakePlatform&)> break_it;  // nothing: every step succeeds
  // The steps after the replacement; the take-back follows the failed one.
  std::vector<std::string> steps;
  const char* error;  // nullptr: the new build takes over
};

class HandOver : public UpdateTest, public ::testing::WithParamInterface<HandOverCase> {};

TEST_P(HandOver, NothingStartsUnlessEverythingWasGivenUpAndAFailureTakesItAllBack) {
  const HandOverCase& c = GetParam();
  build_tray();
  ASSERT_TRUE(register_hotkeys(*f.app).empty());
  const std::vector<KeyCombo> hotkeys = f.fake.hotkeys.registered();
  ASSERT_FALSE(hotkeys.empty());
  if (c.break_it) c.break_it(f.fake);
  serve_good_update();

  auto result = install_update_now(*f.app);
  pump();
  std::vector<std::string> expected = {std::string("self_install.replace ") + kUpdateTarget};
  expected.insert(expected.end(), c.steps.begin(), c.steps.end());
  EXPECT_EQ(hand_over_steps(f.fake.log), expected);
  if (!c.error) {
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(f.fake.self_install.starts(), std::vector<std::filesystem::path>{kUpdateTarget});
    EXPECT_TRUE(f.fake.hotkeys.registered().empty());
    EXPECT_FALSE(f.fake.tray.shown());
    EXPECT_TRUE(f.fake.single_instance.released());
    EXPECT_TRUE(f.fake.main_loop.quit_requested());
    EXPECT_EQ(f.fake.main_loop.exit_code(), 0);
    return;
  }
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), std::string("Could not update: ") + c.error);
  EXPECT_FALSE(f.fake.main_loop.quit_requested());
  // Everything is back as it was: a second start reaches this one, the hotkeys work.
  EXPECT_FALSE(f.fake.single_instance.released());
  EXPECT_EQ(f.fake.hotkeys.registered(), hotkeys);
  EXPECT_TRUE(f.fake.tray.shown());
  EXPECT_EQ(f.fake.tray.spec()->items.size(), 9u);
}

const std::string kStart = std::string("self_install.start ") + kUpdateTarget;

INSTANTIATE_TEST_SUITE_P(
    Steps, HandOver,
    ::testing::Values(
        HandOverCase{
            "EverythingLetsGo",
            nullptr,
            {"hotkeys.release_all", "tray.set_shown false", "single_instance.release", kStart},
            nullptr},
        HandOverCase{"TheHotkeysHoldOn",
                     [](fake::FakePlatform& p) { p.hotkeys.fail_release("BadValue"); },
                     {"hotkeys.release_all"},
                     "the hotkeys were not given up: BadValue"},
        HandOverCase{"TheTrayIconStays",
                     [](fake::FakePlatform& p) { p.tray.fail_hide("the bus is gone"); },
                     {"hotkeys.release_all", "tray.set_shown false", "tray.set_shown true"},
                     "the tray icon was not given up: the bus is gone"},
        HandOverCase{"TheNameIsKept",
                     [](fake::FakePlatform& p) {
                       p.single_instance.fail_release("no answer from the session bus");
                     },
                     {"hotkeys.release_all", "tray.set_shown false", "single_instance.release",
                      "single_instance.reclaim", "tray.set_shown true"},
                     "no answer from the session bus"},
        HandOverCase{"TheNewBuildCannotStart",
                     [](fake::FakePlatform& p) {
                       p.self_install.fail_start(
                           "Failed to execute child process (No such file or directory)");
                     },
                     {"hotkeys.release_all", "tray.set_shown false", "single_instance.release",
                      kStart, "single_instance.reclaim", "tray.set_shown true"},
                     "Failed to execute child process (No such file or directory)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpdateTest, WithNoUpdateTheInstallationSucceedsAtOnce) {
  serve_manifest(manifest("0.6.18", key.sign_base64(kPackage, "version:0.6.18")));
  ASSERT_TRUE(install_update_now(*f.app));
  pump();
  EXPECT_EQ(http->requests().size(), 1u);
  EXPECT_TRUE(events("update:progress").empty());
  EXPECT_FALSE(f.fake.main_loop.quit_requested());
}

TEST_F(UpdateTest, AFailedCheckIsReportedUnprefixed) {
  http->push(ScriptedReply::failure(HttpErrorKind::Connect));
  auto result = install_update_now(*f.app);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), std::string("the update manifest at ") + kManifestUrl +
                                " could not be read: scripted failure");
}

TEST_F(UpdateTest, ASecondInstallationAfterASuccessfulOneDoesNothing) {
  serve_good_update();
  serve_good_update();
  ASSERT_TRUE(install_update_now(*f.app));
  ASSERT_TRUE(install_update_now(*f.app));
  EXPECT_EQ(f.fake.self_install.replacements().size(), 1u);
  EXPECT_EQ(f.fake.self_install.starts().size(), 1u);
  EXPECT_EQ(http->requests().size(), 2u) << "the second one made no request at all";
}

// Holds the first package download back until the test lets it go.
class GatedHttp final : public HttpClient {
 public:
  explicit GatedHttp(std::shared_ptr<ScriptedHttp> inner) : inner_(std::move(inner)) {}
  Result<HttpHead, HttpError> stream(const HttpRequest& request, const HttpSink& sink,
                                     std::stop_token stop) override {
    if (request.url == kPackageUrl) {
      std::unique_lock lock(mutex_);
      if (!held_once_) {
        held_once_ = true;
        holding_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
      }
    }
    return inner_->stream(request, sink, stop);
  }
  bool wait_until_holding() {
    std::unique_lock lock(mutex_);
    return testing::wait_until(changed_, lock, [&] { return holding_; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::shared_ptr<ScriptedHttp> inner_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_once_ = false;
  bool holding_ = false;
  bool open_ = false;
};

TEST(UpdateAtOnce, TwoInstallationsAtOnceNeverBothInstall) {
  SigningKey key;
  auto scripted = std::make_shared<ScriptedHttp>();
  auto gated = std::make_shared<GatedHttp>(scripted);
  Config config = testing::test_config();
  config.update_manifests = {kManifestUrl};
  config.update_public_key = key.public_key();
  config.update_target = kUpdateTarget;
  AppFixture f(config, gated);
  f.register_state();
  for (int i = 0; i < 2; ++i) {
    scripted->push(
        ScriptedReply::ok({manifest("0.7.0", key.sign_base64(kPackage, "version:0.7.0"))}));
    scripted->push(ScriptedReply::ok({kPackage}));
  }
  Status<> first = fail("not run"), second = fail("not run");
  std::atomic<int> done{0};
  // The hand-over gives the hotkeys and the tray up on the main thread: it is served here.
  std::thread one([&] {
    first = install_update_now(*f.app);
    ++done;
    f.fake.main_loop.post([] {});
  });
  ASSERT_TRUE(gated->wait_until_holding());
  std::thread two([&] {
    second = install_update_now(*f.app);
    ++done;
    f.fake.main_loop.post([] {});
  });
  gated->open();
  EXPECT_TRUE(f.fake.main_loop.pump_until([&] { return done.load() == 2; }, 20s));
  one.join();
  two.join();
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(f.fake.self_install.replacements().size(), 1u);
  EXPECT_EQ(f.fake.self_install.starts().size(), 1u);
}

TEST(UpdateWithoutKey, ADevelopmentBuildAnnouncesButRefusesToInstall) {
  auto http = std::make_shared<ScriptedHttp>();
  Config config = testing::test_config();
  config.update_manifests = {kManifestUrl};
  config.update_target = kUpdateTarget;
  AppFixture f(config, http);
  f.register_state();
  SigningKey key;
  const std::string m = manifest("0.7.0", key.sign_base64(kPackage, "version:0.7.0"));
  http->push(ScriptedReply::ok({m}));
  auto found = check_and_announce(*f.app);
  ASSERT_TRUE(found) << found.error();
  ASSERT_TRUE(*found);
  EXPECT_EQ((*found)->version, "0.7.0");

  http->push(ScriptedReply::ok({m}));
  auto result = install_update_now(*f.app);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Could not update: " + std::string(kNoUpdateKey));
  EXPECT_EQ(http->requests().size(), 2u) << "no package is downloaded";
  EXPECT_TRUE(f.fake.self_install.replacements().empty());
}

// ---- check and announcement
// ----------------------------------------------------------------------

TEST_F(UpdateTest, AFindingIsPendingSentToTheWindowsAndNamedInTheTray) {
  build_tray();
  serve_manifest(manifest("0.7.0", key.sign_base64(kPackage, "version:0.7.0")));
  auto found = check_and_announce(*f.app);
  pump();
  ASSERT_TRUE(found);
  ASSERT_TRUE(*found);
  EXPECT_EQ(read_pending_update(*f.app), (UpdateInfo{"0.7.0", "Faster answers"}));
  EXPECT_EQ(events("update"), std::vector<ordered_json>{ordered_json::parse(
                                  R"({"version":"0.7.0","notes":"Faster answers"})")});
  EXPECT_EQ(events("update")[0].dump(), R"({"version":"0.7.0","notes":"Faster answers"})");
  EXPECT_EQ(tray_text("update"), "Update to 0.7.0");

  // No update later: the pending one goes, the tray keeps its text.
  serve_manifest(manifest("0.6.18", key.sign_base64(kPackage, "version:0.6.18")));
  auto none = check_and_announce(*f.app);
  pump();
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_EQ(read_pending_update(*f.app), std::nullopt);
  EXPECT_EQ(tray_text("update"), "Update to 0.7.0");
  EXPECT_EQ(events("update").size(), 1u);
}

TEST_F(UpdateTest, AFailedCheckLeavesThePendingUpdateAndTheCommandsSayWhy) {
  serve_manifest(manifest("0.7.0", key.sign_base64(kPackage, "version:0.7.0"), std::nullopt));
  auto found = check_update(*f.app, no_args("check_update"));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->dump(), R"({"version":"0.7.0","notes":null})");

  http->push(ScriptedReply::ok({"down"}, 503));
  auto failed = check_update(*f.app, no_args("check_update"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), std::string("the update manifest at ") + kManifestUrl +
                                " answered with status: 503 Service Unavailable");
  auto state_now = update_state(*f.app, no_args("update_state"));
  ASSERT_TRUE(state_now);
  EXPECT_EQ(state_now->dump(), R"({"store":false,"pending":{"version":"0.7.0","notes":null}})");
}

TEST_F(UpdateTest, StateBeforeAnyCheckAndAnUpdateFoundBeforeTheTrayExists) {
  auto before = update_state(*f.app, no_args("update_state"));
  ASSERT_TRUE(before);
  EXPECT_EQ(before->dump(), R"({"store":false,"pending":null})");
  EXPECT_TRUE(http->requests().empty());

  serve_manifest(manifest("0.7.0", key.sign_base64(kPackage, "version:0.7.0")));
  ASSERT_TRUE(check_and_announce(*f.app));
  pump();
  EXPECT_EQ(events("update").size(), 1u);
  EXPECT_TRUE(read_pending_update(*f.app));
  // No tray item was there to rename, and none was asked for.
  for (const std::string& line : f.fake.log.lines())
    EXPECT_FALSE(line.starts_with("tray.")) << line;
  build_tray();
  EXPECT_EQ(tray_text("update"), "Check for updates");
}

TEST_F(UpdateTest, ManifestsAreTriedInOrderUntilOneAnswers) {
  Config config = config_for(key);
  config.update_manifests = {"https://a.example.invalid/latest.json",
                             "https://b.example.invalid/latest.json"};
  auto http2 = std::make_shared<ScriptedHttp>();
  AppFixture g(config, http2);
  g.register_state();
  http2->push(ScriptedReply::failure(HttpErrorKind::Connect));
  http2->push(ScriptedReply::ok({manifest("0.7.0", key.sign_base64(kPackage, "version:0.7.0"))}));
  auto found = check_and_announce(*g.app);
  ASSERT_TRUE(found) << found.error();
  ASSERT_TRUE(*found);
  const auto requests = http2->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].url, "https://a.example.invalid/latest.json");
  EXPECT_EQ(requests[1].url, "https://b.example.invalid/latest.json");
}

// ---- the tray's check
// -----------------------------------------------------------------------------

struct BoxCase {
  const char* name;
  std::function<void(UpdateTest&)> serve;
  const char* text;
  MessageButtons buttons;
};

class TrayCheck : public UpdateTest, public ::testing::WithParamInterface<BoxCase> {};

TEST_P(TrayCheck, TellsTheOutcomeInOneBox) {
  const BoxCase& c = GetParam();
  c.serve(*this);
  manual_update_check(*f.app);
  pump();
  const auto shown = f.fake.message_boxes.shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title, "Velorin");
  EXPECT_EQ(shown[0].text, c.text);
  EXPECT_EQ(shown[0].buttons, c.buttons);
  EXPECT_EQ(shown[0].icon, MessageIcon::Info);
  EXPECT_FALSE(installed()) << "no is the default answer";
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, TrayCheck,
    ::testing::Values(
        BoxCase{"NoUpdate",
                [](UpdateTest& t) {
                  t.serve_manifest(
                      manifest("0.6.18", t.key.sign_base64(kPackage, "version:0.6.18")));
                },
                "You have the latest version (0.6.18).", MessageButtons::Ok},
        BoxCase{"CheckFailed",
                [](UpdateTest& t) { t.http->push(ScriptedReply::failure(HttpErrorKind::Connect)); },
                "Could not check for updates. Check your internet connection and try again later.",
                MessageButtons::Ok},
        BoxCase{"Newer",
                [](UpdateTest& t) {
                  t.serve_manifest(manifest("0.7.0", t.key.sign_base64(kPackage, "version:0.7.0")));
                },
                "A new version 0.7.0 is ready (you have 0.6.18).\n\nUpdate now? It takes a few "
                "seconds and the app starts again by itself.",
                MessageButtons::YesNo}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpdateTest, TrayYesInstallsAndAFailedInstallationGetsASecondBox) {
  build_tray();
  // Pending from an earlier check: offered without a new check.
  serve_manifest(manifest("0.7.0", key.sign_base64(kPackage, "version:0.7.0")));
  ASSERT_TRUE(check_and_announce(*f.app));
  http->push(ScriptedReply::failure(HttpErrorKind::Connect));  // the installation's own check
  f.fake.message_boxes.queue_answer(MessageAnswer::Yes);
  manual_update_check(*f.app);
  pump();
  auto shown = f.fake.message_boxes.shown();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].buttons, MessageButtons::YesNo);
  EXPECT_EQ(shown[1].text, std::string("the update manifest at ") + kManifestUrl +
                               " could not be read: scripted failure");
  EXPECT_EQ(shown[1].buttons, MessageButtons::Ok);
  EXPECT_EQ(http->requests().size(), 2u);
  EXPECT_EQ(tray_text("update"), "Update to 0.7.0");

  // Yes with a good package: installed, restarted, no further box.
  serve_good_update();
  f.fake.message_boxes.queue_answer(MessageAnswer::Yes);
  manual_update_check(*f.app);
  pump();
  EXPECT_EQ(f.fake.message_boxes.shown().size(), 3u);
  EXPECT_TRUE(installed());
  EXPECT_TRUE(f.fake.main_loop.quit_requested());
}

TEST_F(UpdateTest, ChoosingTheTrayItemTwiceGivesTwoIndependentBoxes) {
  serve_manifest(manifest("0.6.18", key.sign_base64(kPackage, "version:0.6.18")));
  serve_manifest(manifest("0.6.18", key.sign_base64(kPackage, "version:0.6.18")));
  build_tray();
  f.fake.tray.choose("update");
  f.fake.tray.choose("update");
  pump();
  const auto shown = f.fake.message_boxes.shown();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[1].text, "You have the latest version (0.6.18).");
}

// ---- the automatic loop on virtual time
// -------------------------------------------------------------

class UpdateLoop : public UpdateTest {
 protected:
  // Runs the loop until `hours` of virtual time have passed.
  void run_for(std::chrono::hours hours) {
    std::stop_source stop;
    f.fake.clock.call_after(hours, [&] { stop.request_stop(); });
    run_update_loop(*f.app, stop.get_token());
    pump();
  }
  size_t manifest_requests() {
    size_t n = 0;
    for (const HttpRequest& r : http->requests()) n += r.url == kManifestUrl;
    return n;
  }
  void idle(std::chrono::milliseconds ms) { f.fake.idle.set_idle(ms); }
};

TEST_F(UpdateLoop, FirstChecksAfterThirtySecondsThenHourly) {
  for (int i = 0; i < 3; ++i)
    serve_manifest(manifest("0.6.18", key.sign_base64(kPackage, "version:0.6.18")));
  run_for(3h);
  EXPECT_EQ(manifest_requests(), 3u);
  const auto sleeps = f.fake.clock.sleeps();
  ASSERT_GE(sleeps.size(), 4u);
  EXPECT_EQ(sleeps[0], 30s);
  EXPECT_EQ(sleeps[1], 3600s);
  EXPECT_EQ(sleeps[2], 3600s);
  EXPECT_EQ(sleeps[3], 3600s);
}

TEST_F(UpdateLoop, AutoUpdateOffMakesNoCheck) {
  state->settings.lock()->auto_update = false;
  build_tray();
  run_for(5h);
  EXPECT_TRUE(http->requests().empty());
  EXPECT_EQ(tray_text("update"), "Check for updates");
}

TEST_F(UpdateLoop, InstallsOnceTheUserIsIdleAndChecksBeforeDownloading) {
  build_tray();
  serve_manifest(manifest("0.7.0", key.sign_base64(kPackage, "version:0.7.0")));  // announce
  serve_good_update();  // the second check and the package
  idle(119'999ms);
  // Two minutes without input from just before the fourth attempt.
  f.fake.clock.call_after(30s + 120s + 1s, [this] { idle(120'000ms); });
  run_for(24h);
  EXPECT_EQ(tray_text("update"), "Update to 0.7.0");
  ASSERT_TRUE(installed());
  EXPECT_EQ(f.fake.self_install.replacements()[0].bytes, kPackage);
  EXPECT_TRUE(events("update:progress").empty()) << "the loop sends no progress";
  EXPECT_TRUE(f.fake.main_loop.quit_requested());
  const auto sleeps = f.fake.clock.sleeps();
  // 30 s, then one-minute idle retries, and no hourly pause: the loop ended with the install.
  ASSERT_EQ(sleeps.size(), 4u);
  EXPECT_EQ(sleeps[0], 30s);
  EXPECT_EQ(sleeps[1], 60s);
  EXPECT_EQ(sleeps[3], 60s);
}

TEST_F(UpdateLoop, GivesUpTheIdleWaitAfterSixHoursAndTriesAgainAnHourLater) {
  for (int pass = 0; pass < 2; ++pass) {
    serve_manifest(manifest("0.7.0", key.sign_base64(kPackage, "version:0.7.0")));
    serve_good_update();
  }
  idle(10min);
  testing::create_window(f.fake.windows, "result");
  ASSERT_TRUE(f.fake.windows.show("result"));  // a visible pop-up means busy
  run_for(8h);
  EXPECT_FALSE(installed());
  EXPECT_EQ(manifest_requests(), 4u) << "two passes, two checks each";
  const auto sleeps = f.fake.clock.sleeps();
  ASSERT_GE(sleeps.size(), 1u + 360u + 1u);
  EXPECT_EQ(std::count(sleeps.begin() + 1, sleeps.begin() + 361, Duration(60s)), 360);
  EXPECT_EQ(sleeps[361], 3600s);
}

TEST_F(UpdateLoop, ABuildThatCouldNotStartIsNotInstalledAgainButANewerOneIs) {
  build_tray();
  f.fake.self_install.fail_start("Failed to execute child process (Exec format error)");
  serve_manifest(manifest("0.7.0", key.sign_base64(kPackage, "version:0.7.0")));  // announce
  serve_good_update();
  // Two more hourly passes, each checking twice.
  for (int check = 0; check < 4; ++check)
    serve_manifest(manifest("0.7.0", key.sign_base64(kPackage, "version:0.7.0")));
  idle(10min);
  run_for(3h);
  EXPECT_EQ(manifest_requests(), 6u) << "each hour's pass checks twice";
  EXPECT_EQ(f.fake.self_install.replacements().size(), 1u)
      << "the version in place that never took over is replaced only once";
  EXPECT_EQ(http->requests().size(), 7u) << "and downloaded only once";
  EXPECT_FALSE(f.fake.main_loop.quit_requested());
  EXPECT_FALSE(f.fake.single_instance.released());
  EXPECT_TRUE(f.fake.tray.shown());

  // A newer build is still installed by the loop.
  f.fake.self_install.fail_start(std::nullopt);
  const std::string newer = kPackage + "# 0.7.1\n";
  serve_manifest(manifest("0.7.1", key.sign_base64(newer, "version:0.7.1")));
  serve_manifest(manifest("0.7.1", key.sign_base64(newer, "version:0.7.1")));
  serve_package(newer);
  run_for(2h);
  ASSERT_EQ(f.fake.self_install.replacements().size(), 2u);
  EXPECT_EQ(f.fake.self_install.replacements()[1].bytes, newer);
  EXPECT_TRUE(f.fake.main_loop.quit_requested());
}

TEST_F(UpdateLoop, APackageThatFailsItsSignatureIsDroppedBeforeAnyIdleWait) {
  serve_manifest(manifest("0.7.0", key.sign_base64(kPackage, "version:0.7.0")));
  serve_manifest(manifest("0.7.0", SigningKey().sign_base64(kPackage, "version:0.7.0")));
  serve_package(kPackage);
  idle(0ms);
  run_for(2h);
  EXPECT_FALSE(installed());
  const auto sleeps = f.fake.clock.sleeps();
  ASSERT_GE(sleeps.size(), 2u);
  EXPECT_EQ(sleeps[1], 3600s);
}

struct IdleCase {
  const char* name;
  std::optional<std::chrono::milliseconds> idle;
  const char* visible;  // a window shown, or nullptr
  bool expected;
};

TEST_F(UpdateTest, IdleMeansTwoMinutesWithoutInputAndNoPopUpShowing) {
  const IdleCase cases[] = {
      {"JustBelow", 119'999ms, nullptr, false},  {"Exactly", 120'000ms, nullptr, true},
      {"Unknown", std::nullopt, nullptr, false}, {"MenuShowing", 10min, "menu", false},
      {"SnipShowing", 10min, "snip", false},     {"OnboardingShowing", 10min, "onboarding", true},
  };
  for (const IdleCase& c : cases) {
    for (const char* label : {"menu", "snip", "onboarding"})
      if (f.fake.windows.exists(label)) (void)f.fake.windows.hide(label);
    if (c.visible) {
      if (!f.fake.windows.exists(c.visible)) testing::create_window(f.fake.windows, c.visible);
      ASSERT_TRUE(f.fake.windows.show(c.visible));
    }
    f.fake.idle.set_idle(c.idle);
    EXPECT_EQ(is_user_idle(*f.app), c.expected) << c.name;
  }
}

// ---- the store route
// --------------------------------------------------------------------------------

class StoreRoute : public UpdateTest {
 protected:
  StoreRoute() {
    f.fake.autostart.set_packaged(true);
    f.fake.store.set_available(true);
  }
};

TEST_F(StoreRoute, ChecksAndInstallsThroughTheStoreOwnedByTheSettingsWindow) {
  f.fake.store.set_update(std::optional<StoreUpdate>(StoreUpdate{"1.4.2"}));
  auto found = check_update(*f.app, no_args("check_update"));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->dump(), R"({"version":"1.4.2","notes":null})");
  auto now = update_state(*f.app, no_args("update_state"));
  EXPECT_EQ(now->dump(), R"({"store":true,"pending":{"version":"1.4.2","notes":null}})");

  testing::create_window(f.fake.windows, "menu");
  f.fake.store.set_install_result(true);
  ASSERT_TRUE(install_update(*f.app, no_args("install_update")));
  const NativeWindow settings = *f.fake.windows.native_handle("settings");
  EXPECT_EQ(f.fake.store.calls().back(), "install owner=" + std::to_string(settings));
  EXPECT_FALSE(f.fake.main_loop.quit_requested()) << "the store handles the running app";
  EXPECT_TRUE(http->requests().empty());
}

TEST_F(StoreRoute, FailuresCountAsNoUpdateAndANotInstalledUpdateSaysSo) {
  f.fake.store.set_update(fail("no store context"));
  auto found = check_update(*f.app, no_args("check_update"));
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->is_null());

  f.fake.store.set_install_result(false);
  auto refused = install_update(*f.app, no_args("install_update"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "The update was not installed. You can update in the Microsoft Store app.");
  f.fake.store.set_install_result(fail("Access is denied. (HRESULT(0x80070005))"));
  auto denied = install_update(*f.app, no_args("install_update"));
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error(), "Access is denied. (HRESULT(0x80070005))");
}

TEST_F(StoreRoute, TheLoopInstallsSilentlyWhenIdleAndGoesOn) {
  f.fake.store.set_update(std::optional<StoreUpdate>(StoreUpdate{"1.4.2"}));
  f.fake.store.set_install_result(true);
  f.fake.idle.set_idle(5min);
  std::stop_source stop;
  f.fake.clock.call_after(3h, [&] { stop.request_stop(); });
  run_update_loop(*f.app, stop.get_token());
  const auto calls = f.fake.store.calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "install_silently"), 3);
  EXPECT_FALSE(installed());
}

}  // namespace
}  // namespace velorin
