// Self-update on the fake platform: the announcement, the commands, the installation's
// progress and its lock, the automatic loop on virtual time, the tray's check and the store
// route; and the package download against a loopback server that sends it slowly.
#include "commands/update.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/tray.h"
#include "commands/update/manifest.h"
#include "commands/update/update_fixture.h"
#include "commands/update/updater.h"
#include "commands/update_commands.h"
#include "core/settings.h"
#include "net/curl_client.h"
#include "support/app_fixture.h"
#include "support/loopback.h"
#include "support/minisign_signer.h"
#include "support/scripted_http.h"
#include "support/wait.h"

namespace velorin {
namespace {

using namespace std::chrono_literals;
using testing::AppFixture;
using testing::Gate;
using testing::kManifestUrl;
using testing::kPackage;
using testing::kPackageUrl;
using testing::kUpdateTarget;
using testing::LoopbackServer;
using testing::manifest;
using testing::no_args;
using testing::Script;
using testing::ScriptedChunk;
using testing::ScriptedHttp;
using testing::ScriptedReply;
using testing::ScriptedResponse;
using testing::SigningKey;
using testing::UpdateTest;

TEST_F(UpdateTest, ProgressEventsFollowTheChunksAndAnUnknownLengthSendsNone) {
  serve_good_update();
  ASSERT_TRUE(install_update_now(*f.app));
  pump();
  // The first piece is 300 bytes, so the first event is 300 * 100 / n, cut down to a whole number,
  // and the last is 100.
  const size_t n = kPackage.size();
  EXPECT_EQ(events("update:progress"), (std::vector<ordered_json>{300 * 100 / n, 100}));
}

// Adds nothing to UpdateTest; it only puts the test under a suite name of its own.
class UpdateWithoutLength : public UpdateTest {};

TEST_F(UpdateWithoutLength, InstallsWithoutAnyProgressEvent) {
  serve_manifest(manifest("0.7.0", key.sign_base64(kPackage, "version:0.7.0")));
  serve_package(kPackage, /*with_length=*/false);
  ASSERT_TRUE(install_update_now(*f.app));
  pump();
  EXPECT_TRUE(events("update:progress").empty());
  EXPECT_TRUE(installed());
}

TEST_F(UpdateTest, WithNoUpdateTheInstallationSucceedsAtOnce) {
  // The offered version is the running one. Having nothing to install counts as success, ends
  // after the manifest request and must not lead to a quit.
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
  // The prefix for failed installations is absent because no update had been found yet. The
  // message names the address that was tried.
  EXPECT_EQ(result.error(), std::string("the update manifest at ") + kManifestUrl +
                                " could not be read: scripted failure");
}

TEST_F(UpdateTest, ASecondInstallationAfterASuccessfulOneDoesNothing) {
  // The second pair of replies is there to be left alone. If the second call did check again, it
  // would find a good package and install it, and the counts below would show it.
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
  // Passes each request on to the scripted client. The test learns through wait_until_holding that
  // the first package request has arrived, and releases it with open.
  explicit GatedHttp(std::shared_ptr<ScriptedHttp> inner) : inner_(std::move(inner)) {}
  Result<HttpHead, HttpError> stream(const HttpRequest& request, const HttpSink& sink,
                                     std::stop_token stop) override {
    // Manifest requests go straight through, so an installation is caught in its download and not
    // in its check.
    if (request.url == kPackageUrl) {
      std::unique_lock lock(mutex_);
      // Tested and set under the mutex, so exactly one request is held; a later download passes
      // even while the gate is shut.
      if (!held_once_) {
        held_once_ = true;
        holding_ = true;
        changed_.notify_all();
        // Waiting releases the mutex, which open needs to set open_. The condition also covers a
        // gate that was opened beforehand.
        changed_.wait(lock, [&] { return open_; });
      }
    }
    // The lock has gone out of scope by now, so a long transfer does not block the other threads.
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
  // This flag and the two below are read and written only under mutex_.
  bool held_once_ = false;
  bool holding_ = false;
  bool open_ = false;
};

// One installation is caught in the middle of its download and a second is started on top of it.
// Both must report success, but only one may replace and start the program.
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
  // Replies for two full installations, so that a second one could not be stopped merely by an
  // empty queue.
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
  // From here the first installation is known to be in its download and to hold the install lock.
  ASSERT_TRUE(gated->wait_until_holding());
  std::thread two([&] {
    second = install_update_now(*f.app);
    ++done;
    f.fake.main_loop.post([] {});
  });
  // The second thread may or may not have reached the lock yet. Both ways lead to the same end: it
  // finds the installation done and returns success.
  gated->open();
  // Pumping is what lets the hand-over finish, so it has to come before the joins.
  EXPECT_TRUE(f.fake.main_loop.pump_until([&] { return done.load() == 2; }, 20s));
  one.join();
  two.join();
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(f.fake.self_install.replacements().size(), 1u);
  EXPECT_EQ(f.fake.self_install.starts().size(), 1u);
}

// ---- check and announcement
// ----------------------------------------------------------------------

TEST_F(UpdateTest, AFindingIsPendingSentToTheWindowsAndNamedInTheTray) {
  // The tray has to be there before the check, because the finding renames an item that already
  // exists.
  build_tray();
  serve_manifest(manifest("0.7.0", key.sign_base64(kPackage, "version:0.7.0")));
  auto found = check_and_announce(*f.app);
  pump();
  ASSERT_TRUE(found);
  ASSERT_TRUE(*found);
  EXPECT_EQ(read_pending_update(*f.app), (UpdateInfo{"0.7.0", "Faster answers"}));
  EXPECT_EQ(events("update"), std::vector<ordered_json>{ordered_json::parse(
                                  R"({"version":"0.7.0","notes":"Faster answers"})")});
  // Comparing the text as well fixes the order of the keys.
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
  // Finding nothing clears the pending update but sends no event, so the count stays at one.
  EXPECT_EQ(events("update").size(), 1u);
}

TEST_F(UpdateTest, AFailedCheckLeavesThePendingUpdateAndTheCommandsSayWhy) {
  // Without notes the field is kept as null in the JSON and not left out.
  serve_manifest(manifest("0.7.0", key.sign_base64(kPackage, "version:0.7.0"), std::nullopt));
  auto found = check_update(*f.app, no_args("check_update"));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->dump(), R"({"version":"0.7.0","notes":null})");

  http->push(ScriptedReply::ok({"down"}, 503));
  auto failed = check_update(*f.app, no_args("check_update"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), std::string("the update manifest at ") + kManifestUrl +
                                " answered with status: 503 Service Unavailable");
  // The pending update is still the one from the first check. A failed check learns nothing about
  // versions, so it must not clear it the way a check without a finding does.
  auto state_now = update_state(*f.app, no_args("update_state"));
  ASSERT_TRUE(state_now);
  EXPECT_EQ(state_now->dump(), R"({"store":false,"pending":{"version":"0.7.0","notes":null}})");
}

TEST_F(UpdateTest, StateBeforeAnyCheckAndAnUpdateFoundBeforeTheTrayExists) {
  auto before = update_state(*f.app, no_args("update_state"));
  ASSERT_TRUE(before);
  EXPECT_EQ(before->dump(), R"({"store":false,"pending":null})");
  // Asking for the state costs no request; it reports only what earlier checks have left.
  EXPECT_TRUE(http->requests().empty());

  serve_manifest(manifest("0.7.0", key.sign_base64(kPackage, "version:0.7.0")));
  ASSERT_TRUE(check_and_announce(*f.app));
  pump();
  EXPECT_EQ(events("update").size(), 1u);
  EXPECT_TRUE(read_pending_update(*f.app));
  // No tray item was there to rename, and none was asked for.
  for (const std::string& line : f.fake.log.lines())
    EXPECT_FALSE(line.starts_with("tray.")) << line;
  // A tray built later starts with its plain text, even with an update pending.
  build_tray();
  EXPECT_EQ(tray_text("update"), "Check for updates");
}

// ---- the tray's check
// -----------------------------------------------------------------------------

struct BoxCase {
  const char* name;
  // Takes the fixture as an argument, since the table is made before any fixture exists.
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

// A failed check gets a fixed text here, while the commands pass on the exact cause.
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
                  // No answer is queued for the question, so its default applies. That is why a
                  // manifest is enough and no package is served.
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
  // First the question, then the reason for the failure, which has only an Ok button.
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].buttons, MessageButtons::YesNo);
  EXPECT_EQ(shown[1].text, std::string("the update manifest at ") + kManifestUrl +
                               " could not be read: scripted failure");
  EXPECT_EQ(shown[1].buttons, MessageButtons::Ok);
  // One request for the earlier check and one for the installation's own. The offer itself was
  // made from the pending update.
  EXPECT_EQ(http->requests().size(), 2u);
  EXPECT_EQ(tray_text("update"), "Update to 0.7.0");

  // Yes with a good package: installed, restarted, no further box.
  serve_good_update();
  f.fake.message_boxes.queue_answer(MessageAnswer::Yes);
  manual_update_check(*f.app);
  pump();
  // The count goes on from the two boxes above: the third is the question, and success adds none.
  EXPECT_EQ(f.fake.message_boxes.shown().size(), 3u);
  EXPECT_TRUE(installed());
  EXPECT_TRUE(f.fake.main_loop.quit_requested());
}

TEST_F(UpdateTest, ChoosingTheTrayItemTwiceGivesTwoIndependentBoxes) {
  // One manifest for each choice, since each makes its own check.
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
    // The stop is timed on the virtual clock, which moves on as the loop sleeps, so no real hours
    // pass. The loop may also end earlier by itself, after an installation; hours is then only a
    // limit.
    std::stop_source stop;
    f.fake.clock.call_after(hours, [&] { stop.request_stop(); });
    run_update_loop(*f.app, stop.get_token());
    pump();
  }
  size_t manifest_requests() {
    // Counts the checks alone, since a download goes to another address. Each comparison adds 1 or
    // 0.
    size_t n = 0;
    for (const HttpRequest& r : http->requests()) n += r.url == kManifestUrl;
    return n;
  }
  void idle(std::chrono::milliseconds ms) { f.fake.idle.set_idle(ms); }
};

TEST_F(UpdateLoop, FirstChecksAfterThirtySecondsThenHourly) {
  for (int i = 0; i < 3; ++i)
    serve_manifest(manifest("0.6.18", key.sign_base64(kPackage, "version:0.6.18")));
  // The checks come at 30 s, 1 h 30 s and 2 h 30 s. The fourth would be due 30 s after the stop,
  // so its pause is begun but the check is not made.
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
  // The temporary lock ends with the statement, so the loop can take it later.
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
  // One millisecond short of the two minutes that count as idle.
  idle(119'999ms);
  // Two minutes without input from just before the fourth attempt.
  f.fake.clock.call_after(30s + 120s + 1s, [this] { idle(120'000ms); });
  // The attempts come at 30, 90, 150 and 210 s. The user becomes idle at 151 s, just after the
  // third, so the fourth installs. The 24 hours are only a limit.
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
  // Each pass uses three replies: a manifest for the announcement, then a manifest and the package
  // for the installation.
  for (int pass = 0; pass < 2; ++pass) {
    serve_manifest(manifest("0.7.0", key.sign_base64(kPackage, "version:0.7.0")));
    serve_good_update();
  }
  // Long enough without input, so that the visible window alone keeps the installation waiting.
  idle(10min);
  testing::create_window(f.fake.windows, "result");
  ASSERT_TRUE(f.fake.windows.show("result"));  // a visible pop-up means busy
  // The first wait starts at 30 s and lasts six hours, then comes an hour's pause, so the second
  // pass starts at 7 h 30 s. Eight hours hold two passes, the second still waiting when the stop
  // comes.
  run_for(8h);
  EXPECT_FALSE(installed());
  EXPECT_EQ(manifest_requests(), 4u) << "two passes, two checks each";
  const auto sleeps = f.fake.clock.sleeps();
  ASSERT_GE(sleeps.size(), 1u + 360u + 1u);
  // Index 0 is the first 30 s. The next 360 entries are the minutes of six hours, and index 361 is
  // the hourly pause.
  EXPECT_EQ(std::count(sleeps.begin() + 1, sleeps.begin() + 361, Duration(60s)), 360);
  EXPECT_EQ(sleeps[361], 3600s);
}

TEST_F(UpdateLoop, ABuildThatCouldNotStartIsNotInstalledAgainButANewerOneIs) {
  build_tray();
  // Stays in force until it is cleared below, so a repeated start in the first run would fail too.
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
  // Six manifests and one package: the later passes see the same version again and stop before the
  // download.
  EXPECT_EQ(http->requests().size(), 7u) << "and downloaded only once";
  EXPECT_FALSE(f.fake.main_loop.quit_requested());
  // The failed hand-over was taken back, so the old build goes on with its name and its icon.
  EXPECT_FALSE(f.fake.single_instance.released());
  EXPECT_TRUE(f.fake.tray.shown());

  // A newer build is still installed by the loop.
  f.fake.self_install.fail_start(std::nullopt);
  // Different bytes, so the second replacement can be told from the first.
  const std::string newer = kPackage + "# 0.7.1\n";
  // One manifest for the announcement and one for the installation's own check.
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
  // The installation's own check gets this manifest, signed with a key that is not the configured
  // one.
  serve_manifest(manifest("0.7.0", SigningKey().sign_base64(kPackage, "version:0.7.0")));
  serve_package(kPackage);
  // The user is busy, so if the loop waited for idleness first, its second pause would be 60 s.
  // The hourly pause in that place shows that the package was checked and dropped at once.
  idle(0ms);
  run_for(2h);
  EXPECT_FALSE(installed());
  const auto sleeps = f.fake.clock.sleeps();
  ASSERT_GE(sleeps.size(), 2u);
  EXPECT_EQ(sleeps[1], 3600s);
}

struct IdleCase {
  const char* name;
  // Empty when the time since the last input is unknown.
  std::optional<std::chrono::milliseconds> idle;
  const char* visible;  // a window shown, or nullptr
  bool expected;
};

TEST_F(UpdateTest, IdleMeansTwoMinutesWithoutInputAndNoPopUpShowing) {
  // The limit is inclusive: 120,000 ms is idle, 119,999 ms is not. An unknown time counts as busy.
  // The menu and the snip window block an installation, the onboarding window does not.
  const IdleCase cases[] = {
      {"JustBelow", 119'999ms, nullptr, false},  {"Exactly", 120'000ms, nullptr, true},
      {"Unknown", std::nullopt, nullptr, false}, {"MenuShowing", 10min, "menu", false},
      {"SnipShowing", 10min, "snip", false},     {"OnboardingShowing", 10min, "onboarding", true},
  };
  for (const IdleCase& c : cases) {
    // The cases share one fixture, so windows left showing by an earlier case are hidden first.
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
  // Presents the app as a packaged build with the store at hand, before the test body asks for
  // anything.
  StoreRoute() {
    f.fake.autostart.set_packaged(true);
    f.fake.app_store.set_available(true);
  }
};

TEST_F(StoreRoute, ChecksAndInstallsThroughTheStoreOwnedByTheSettingsWindow) {
  // The store's finding carries only a version here, so the notes come out as null.
  f.fake.app_store.set_update(std::optional<AppStoreUpdate>(AppStoreUpdate{"1.4.2"}));
  auto found = check_update(*f.app, no_args("check_update"));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->dump(), R"({"version":"1.4.2","notes":null})");
  auto now = update_state(*f.app, no_args("update_state"));
  EXPECT_EQ(now->dump(), R"({"store":true,"pending":{"version":"1.4.2","notes":null}})");

  // A second window, to show that the settings window is made the owner and not simply the one
  // created last.
  testing::create_window(f.fake.windows, "menu");
  f.fake.app_store.set_install_result(true);
  ASSERT_TRUE(install_update(*f.app, no_args("install_update")));
  const NativeWindow settings = *f.fake.windows.native_handle("settings");
  EXPECT_EQ(f.fake.app_store.calls().back(), "install owner=" + std::to_string(settings));
  EXPECT_FALSE(f.fake.main_loop.quit_requested()) << "the store handles the running app";
  EXPECT_TRUE(http->requests().empty());
}

TEST_F(StoreRoute, FailuresCountAsNoUpdateAndANotInstalledUpdateSaysSo) {
  // A store that fails is reported as no update and not as an error, unlike a manifest that cannot
  // be read.
  f.fake.app_store.set_update(fail("no store context"));
  auto found = check_update(*f.app, no_args("check_update"));
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->is_null());

  // A plain false has no cause to give, so the command supplies a text of its own. A failure, as
  // further down, brings its own text, which is passed on without a prefix.
  f.fake.app_store.set_install_result(false);
  auto refused = install_update(*f.app, no_args("install_update"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "The update was not installed. You can update in the Microsoft Store app.");
  f.fake.app_store.set_install_result(fail("Access is denied. (HRESULT(0x80070005))"));
  auto denied = install_update(*f.app, no_args("install_update"));
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error(), "Access is denied. (HRESULT(0x80070005))");
}

TEST_F(StoreRoute, TheLoopInstallsSilentlyWhenIdleAndGoesOn) {
  f.fake.app_store.set_update(std::optional<AppStoreUpdate>(AppStoreUpdate{"1.4.2"}));
  f.fake.app_store.set_install_result(true);
  f.fake.idle.set_idle(5min);
  std::stop_source stop;
  // The checks fall at 30 s, 1 h 30 s and 2 h 30 s, and each one installs, which makes three. A
  // store installation does not end the loop as the updater's own one does.
  f.fake.clock.call_after(3h, [&] { stop.request_stop(); });
  run_update_loop(*f.app, stop.get_token());
  const auto calls = f.fake.app_store.calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "install_silently"), 3);
  EXPECT_FALSE(installed());
}

// ---- the download ---------------------------------------------------------------------------
// The package against a loopback server that sends it slowly, piece by piece.

class SlowDownload : public ::testing::Test {
 protected:
  // The package is 1000 bytes, so the shares are easy to follow: 300, 600 and 1000 bytes are 30,
  // 60 and 100 percent. The routes answer 404 when nothing is pushed for them.
  SlowDownload()
      : package(std::string(300, 'a') + std::string(300, 'b') + std::string(400, 'c')),
        manifests(ScriptedResponse::json(404, "{}")),
        packages(ScriptedResponse::json(404, "{}")),
        f(config(), make_curl_client(CurlOptions{.connect_timeout = 5s})) {
    server.route("GET", "/updates/latest.json", manifests);
    server.route("GET", "/velorin-0.7.0", packages);
    f.register_state();
    testing::create_window(f.fake.windows, "settings");
    // The address and the signature depend on this test's server and key, so the manifest is put
    // together here.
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

  Config config() {
    // Runs in the middle of construction, for the initialiser of f. The server and the key it
    // reads are declared earlier and so already exist.
    Config c = testing::test_config();
    c.update_manifests = {server.origin() + "/updates/latest.json"};
    c.update_public_key = key.public_key();
    c.update_target = "/opt/velorin/bin/velorin";
    return c;
  }

  // The package in three pieces, the second and third each held until its gate opens.
  void serve_in_pieces(bool announce_length) {
    ScriptedResponse r = ScriptedResponse::text(200, "", "application/octet-stream");
    // The first piece has no gate and goes out at once. No piece has a delay of its own, so the
    // gates alone decide when the others come.
    r.chunks = {{0ms, package.substr(0, 300), nullptr},
                {0ms, package.substr(300, 300), second},
                {0ms, package.substr(600), third}};
    r.announce_length = announce_length;
    packages.push(r);
  }

  std::vector<ordered_json> progress() {
    std::vector<ordered_json> out;
    for (const auto& [event, payload] : f.fake.pages.events_of("settings"))
      if (event == "update:progress") out.push_back(payload);
    return out;
  }

  Status<> install_while(const std::function<void()>& meanwhile) {
    Status<> result = fail("not run");
    std::atomic<bool> done{false};
    // The hand-over is served on the main thread, which here is the test's. The installation
    // therefore needs a thread of its own while the test pumps.
    std::thread worker([&] {
      result = install_update_now(*f.app);
      done = true;
      f.fake.main_loop.post([] {});  // wakes the pump below
    });
    meanwhile();
    EXPECT_TRUE(f.fake.main_loop.pump_until([&] { return done.load(); }, 20s));
    // The result is read only after the join, so the two threads never touch it at the same time.
    worker.join();
    f.fake.main_loop.run_pending();
    return result;
  }

  // The order matters: f is built last, from a configuration that needs key and server, and is
  // destroyed first.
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
    // Both gates are still shut, so only 300 of 1000 bytes can have arrived.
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
  // The second request is the package, asked for as raw bytes; header gives a pointer, so it is
  // tested before it is read.
  ASSERT_NE(requests[1].header("accept"), nullptr);
  EXPECT_EQ(*requests[1].header("accept"), "application/octet-stream");
}

TEST_F(SlowDownload, APackageWithoutALengthSendsNoProgress) {
  serve_in_pieces(false);
  auto result = install_while([&] {
    // With no event to wait for, the package request at the server shows that the download has
    // begun.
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
  // Begins as ok and not as a failure, so that the check below cannot pass on the initial value.
  Status<> result = ok();
  std::atomic<bool> done{false};
  std::thread worker([&] {
    result = install_update_now(*f.app, quit.get_token());
    done = true;
    f.fake.main_loop.post([] {});
  });
  // Once the first piece has been counted, the second is held at its gate, and the download cannot
  // complete before the stop.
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
  // A free lock lets this installation reach the manifest route, whose 404 comes back in the
  // error.
  auto next = install_while([] {});
  ASSERT_FALSE(next);
  EXPECT_NE(next.error().find("404 Not Found"), std::string::npos) << next.error();
}

TEST_F(SlowDownload, AMissingPackageIsReportedWithItsStatus) {
  // The manifest is good and names a package for which no reply was pushed, so the 404 comes from
  // the download and carries the prefix.
  auto result = install_while([] {});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Could not update: Download request failed with status: 404 Not Found");
  EXPECT_TRUE(f.fake.self_install.replacements().empty());
}

}  // namespace
}  // namespace velorin
