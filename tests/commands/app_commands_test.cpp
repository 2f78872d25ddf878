/*
 * Tests the version command and the rating command on the fake platform. The version goes through
 * the dispatcher; rate_app is called directly with a prepared input, and the tests then look at
 * the settings in memory, the settings file and the calls the fake store recorded.
 */
#include "commands/app_commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/settings.h"
#include "support/app_fixture.h"

namespace velorin {
namespace {

using testing::AppFixture;

TEST(AppVersion, IsTheConfiguredVersion) {
  AppFixture f;
  f.register_state(Settings{});
  f.config.version = "2.14.7";  // not the fixture's own, so only the configuration can give it
  const CommandReply reply = f.call("settings", "app_version", json::object());
  ASSERT_TRUE(reply.ok) << reply.error;
  EXPECT_EQ(reply.value, "2.14.7");
}

// ---- rating
// ----------------------------------------------------------------------------------------

const json kNoArgs = json::object();
// Built from kNoArgs, so it has to stay below it: objects of one source file are initialised in
// the order they are defined.
const CommandInput kRateApp{"rate_app", WindowId::Settings, kNoArgs};

// Starts with a settings window and no result window; a test that needs a result window creates
// it.
class RatingTest : public ::testing::Test {
 protected:
  RatingTest() : f(testing::test_config(), nullptr) {
    state = &f.register_state();
    testing::create_window(f.fake.windows, "settings");
  }

  AppFixture f;
  AppState* state = nullptr;
};

TEST_F(RatingTest, RecordsTheFlagAndAsksNoStoreOnAnUnpackagedInstall) {
  auto reply = rate_app(*f.app, kRateApp);
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->is_null());
  EXPECT_TRUE(state->settings.copy().rated);
  // Reading the file back shows that the flag was saved as well as changed in memory.
  auto saved = load_settings(state->settings_path, f.fake.random);
  EXPECT_TRUE(saved.settings.rated);
  EXPECT_TRUE(f.fake.app_store.calls().empty());
}

TEST_F(RatingTest, OnAPackagedInstallOpensTheStoreDialogOwnedByTheResultWindow) {
  f.fake.autostart.set_packaged(true);
  f.fake.app_store.set_available(true);
  testing::create_window(f.fake.windows, "result");
  // A failing dialog shows two things at once: its text reaches the caller unchanged, and the flag
  // stays set all the same.
  f.fake.app_store.set_rating_result(fail("The dialog failed (HRESULT(0x80004005))"));
  auto reply = rate_app(*f.app, kRateApp);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "The dialog failed (HRESULT(0x80004005))");
  EXPECT_TRUE(state->settings.copy().rated) << "set before the store is asked";
  const NativeWindow result = *f.fake.windows.native_handle("result");
  // The command came from the settings window, yet the dialog belongs to the result window.
  EXPECT_EQ(f.fake.app_store.calls().back(), "rating owner=" + std::to_string(result));
}

TEST_F(RatingTest, WithAnUnwritableSettingsFileStillSucceeds) {
  std::filesystem::create_directories(state->settings_path);  // a folder where the file goes
  auto reply = rate_app(*f.app, kRateApp);
  ASSERT_TRUE(reply);
  EXPECT_TRUE(state->settings.copy().rated);
}

}  // namespace
}  // namespace velorin
