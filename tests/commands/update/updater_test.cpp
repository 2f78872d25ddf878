// The updater on the fake platform: the signed package checks, the download, the
// installation and the hand-over to the new build, the manifests tried in turn.
#include "commands/update/updater.h"

#include <gtest/gtest.h>

#include "commands/update.h"
#include "commands/update/minisign.h"
#include "commands/update/update_fixture.h"
#include "core/hotkeys.h"
#include "support/app_fixture.h"
#include "support/minisign_signer.h"
#include "support/scripted_http.h"

namespace velorin {
namespace {

using testing::AppFixture;
using testing::kManifestUrl;
using testing::kPackage;
using testing::kPackageUrl;
using testing::kUpdateTarget;
using testing::manifest;
using testing::ScriptedHttp;
using testing::ScriptedReply;
using testing::SignatureKind;
using testing::SigningKey;
using testing::UpdateTest;

// ---- the signed package --------------------------------------------------------------------

struct PackageCase {
  const char* name;
  // Takes the fixture's key because the table is built before any fixture exists: each case signs
  // when its test runs.
  std::function<std::string(const SigningKey& key)> manifest;  // served with kPackage
  const char* error;  // nullptr: installs; "": no update, nothing downloaded
};

class PackageCheck : public UpdateTest, public ::testing::WithParamInterface<PackageCase> {};

// The package served never changes; a case varies only the manifest and the signature in it. The
// error field picks one of three outcomes: a full installation, a success with nothing to do, or a
// refusal.
TEST_P(PackageCheck, OnlyAGenuineNewerPackageIsInstalled) {
  const PackageCase& c = GetParam();
  // Replies are handed out in the order they are queued, so the manifest comes before the package.
  // A case that finds no update leaves the package reply unused.
  serve_manifest(c.manifest(key));
  serve_package(kPackage);

  auto result = install_update_now(*f.app);
  pump();
  // A null error has to be dealt with before the string_view further down, which must not be built
  // from a null pointer.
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
    // Once the check has found an update, whatever stops the installation carries this prefix. A
    // check that itself fails is reported without it.
    EXPECT_EQ(result.error(), std::string("Could not update: ") + c.error);
  }
}

// Works on its own copy, so the caller's string stays whole. Flipping the lowest bit gives a
// different byte and keeps the length; at must be inside the string.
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
                      // The signed copy differs in one byte while the intact package is served. To
                      // the check this is the same as a package changed on its way: the key id
                      // fits, the signature does not.
                      return manifest("0.7.0",
                                      k.sign_base64(flip_byte(kPackage, 40), "version:0.7.0"));
                    },
                    "the package does not match its signature"},
        PackageCase{"AnotherKeysSignature",
                    [](const SigningKey&) {
                      // A fresh SigningKey has its own id as well as its own secret, and the id
                      // inside the signature is enough to tell that it belongs to another key.
                      return manifest("0.7.0", SigningKey().sign_base64(kPackage, "version:0.7.0"));
                    },
                    "the package was signed with another key"},
        PackageCase{"AnotherKeyUnderThisKeysId",
                    [](const SigningKey& k) {
                      // Borrowing the id gets this signature past the comparison of ids. It was
                      // still made with another secret, so the refusal must come from the
                      // verification.
                      SigningKey other;
                      other.key_id = k.key_id;
                      return manifest("0.7.0", other.sign_base64(kPackage, "version:0.7.0"));
                    },
                    "the package does not match its signature"},
        PackageCase{"EditedTrustedComment",
                    [](const SigningKey& k) {
                      std::string sig = k.sign(kPackage, "timestamp:1 version:0.7.0");
                      // The replacement is also 11 characters long and leaves version:0.7.0 as it
                      // was. The package signature still holds and the version still fits; what
                      // fails is the second signature, which covers the first one and the trusted
                      // comment.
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
                      // The signature is on the second line, after the untrusted comment. Its
                      // decoded bytes start with two letters for the algorithm: Ed for legacy, ED
                      // for hashed.
                      const size_t line = sig.find('\n') + 1;
                      std::string raw =
                          *decode_base64(sig.substr(line, sig.find('\n', line) - line));
                      // Turns Ed into ED and nothing else. The signature is now verified against
                      // the hash of the package although it was made over the package itself. The
                      // signature over the trusted comment does not cover these letters, so it
                      // still holds.
                      raw[1] = 'D';
                      sig.replace(line, sig.find('\n', line) - line, testing::base64(raw));
                      return manifest("0.7.0", testing::base64(sig));
                    },
                    "the package does not match its signature"},
        PackageCase{"Downgrade",
                    [](const SigningKey& k) {
                      // The signature is good, so only the comparison of versions can stop this
                      // one. As numbers 9 is less than 18, although as text 0.6.9 sorts after
                      // 0.6.18.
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
                      // 0.7.0 passes the comparison with the running version, and the signature
                      // fits the package. What gives it away is the trusted comment, which still
                      // names 0.6.17.
                      return manifest("0.7.0", k.sign_base64(kPackage, "version:0.6.17"));
                    },
                    "the signature is not for version 0.7.0"},
        PackageCase{"SignatureNamingNoVersion",
                    [](const SigningKey& k) {
                      // A trusted comment without a version says nothing about the release, so it
                      // counts as a mismatch and is not simply skipped.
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

// ---- download progress -----------------------------------------------------------------------

struct ProgressCase {
  uint64_t received;
  std::optional<uint64_t> length;
  std::optional<uint32_t> percent;
};

TEST(DownloadProgress, IsWholePercentOfTheAnnouncedLengthAndNothingWithoutOne) {
  // The share is cut down, not rounded: 2 of 3 bytes is 66.67 and gives 66. More bytes than
  // announced give more than 100 (1200 of 1000 is 120), with no cap. A length of 0 gives nothing,
  // as a missing one does, since it cannot be divided by.
  const ProgressCase cases[] = {
      {300, 1000, 30},      {600, 1000, 60}, {1000, 1000, 100}, {1, 3, 33},
      {2, 3, 66},           {3, 3, 100},     {1200, 1000, 120}, {5, std::nullopt, std::nullopt},
      {5, 0, std::nullopt},
  };
  for (const ProgressCase& c : cases)
    EXPECT_EQ(progress_percent(c.received, c.length), c.percent) << c.received;
}

TEST(DownloadProgress, ContentLengthIsReadStrictly) {
  // The whole text must be a number that fits 64 bits. 18446744073709551615 is the largest, and
  // one more is refused where wrapping round would give 0. A leading plus is accepted, but a sign
  // alone, a minus, a trailing space, an exponent or a control character is not.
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
  // With an overall limit no larger than the limit for one piece, the latter could never be what
  // ends a download.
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
  // The replacement comes before the hand-over, so at this point nothing has been given up and
  // nothing needs taking back.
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
  // Keeps the order of the log and drops the calls of other ports. Of the hotkeys and the tray
  // only the release and the showing pass the filter, so other calls to them do not disturb the
  // expected steps. The return of the hotkeys is therefore checked on the port itself.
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

// Runs a whole update with one step of the hand-over made to fail, or none. The log proves the
// order of the steps, and the state of the fakes proves what is left afterwards.
TEST_P(HandOver, NothingStartsUnlessEverythingWasGivenUpAndAFailureTakesItAllBack) {
  const HandOverCase& c = GetParam();
  build_tray();
  ASSERT_TRUE(register_hotkeys(*f.app).empty());
  // A copy from before the update, to compare with after the take-back. It must not be empty: two
  // empty lists would compare equal and prove nothing.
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

// Two cases expect this line: a start that fails is logged as well as one that succeeds.
const std::string kStart = std::string("self_install.start ") + kUpdateTarget;

// Each failing case fails one step later than the one before it. The take-back treats the name
// first and the icon second, the opposite of giving them up, and includes the failed step itself:
// if hiding the icon fails, it is still told to show again.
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
                       // The latest point of failure, with everything already given up. There is
                       // no second replace among the steps: the new file stays in place while the
                       // old build runs on.
                       p.self_install.fail_start(
                           "Failed to execute child process (No such file or directory)");
                     },
                     {"hotkeys.release_all", "tray.set_shown false", "single_instance.release",
                      kStart, "single_instance.reclaim", "tray.set_shown true"},
                     "Failed to execute child process (No such file or directory)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UpdateWithoutKey, ADevelopmentBuildAnnouncesButRefusesToInstall) {
  auto http = std::make_shared<ScriptedHttp>();
  // The configuration has a manifest and a target but no public key, so this test builds its own
  // AppFixture and does not use UpdateTest's.
  Config config = testing::test_config();
  config.update_manifests = {kManifestUrl};
  config.update_target = kUpdateTarget;
  AppFixture f(config, http);
  f.register_state();
  SigningKey key;
  // Served twice, since the installation makes its own check and does not reuse the announced
  // finding.
  const std::string m = manifest("0.7.0", key.sign_base64(kPackage, "version:0.7.0"));
  http->push(ScriptedReply::ok({m}));
  auto found = check_and_announce(*f.app);
  // Two layers: the result says whether the check worked, the optional inside it whether there is
  // an update.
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

// ---- the check
// -------------------------------------------------------------------------------------------

TEST_F(UpdateTest, ManifestsAreTriedInOrderUntilOneAnswers) {
  Config config = config_for(key);
  config.update_manifests = {"https://a.example.invalid/latest.json",
                             "https://b.example.invalid/latest.json"};
  auto http2 = std::make_shared<ScriptedHttp>();
  AppFixture g(config, http2);
  g.register_state();
  // The failure goes to the first address. Only the order of the queue links a reply to a request,
  // which is why the addresses are compared below.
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

}  // namespace
}  // namespace velorin
