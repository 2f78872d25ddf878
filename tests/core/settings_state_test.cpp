/*
 * Checks change_settings against a real file in a temporary folder: the callback edits the record
 * held by AppState, which is then written to settings_path unless the callback returned false, and
 * the tests look at both copies.
 */
#include "core/settings_state.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace velorin {
namespace {

using testing::TempDir;

// Uses EXPECT because ASSERT works only in functions returning void; after a failed read the
// caller goes on with a plain Settings{}.
Settings read_back(const std::filesystem::path& path) {
  auto read = read_settings_json(testing::read_file(path));
  EXPECT_TRUE(read) << read.error();
  return read ? *read : Settings{};
}

TEST(ChangeSettings, WritesTheChangedRecordAndKeepsItInMemory) {
  TempDir dir;
  AppState state(dir / "settings.json", nullptr, default_settings());

  ASSERT_TRUE(change_settings(state, [](Settings& s) {
    s.model = "another model";
    s.generations = 7;
  }));
  Settings expected = default_settings();
  expected.model = "another model";
  expected.generations = 7;
  EXPECT_EQ(state.settings.copy(), expected);
  EXPECT_EQ(read_back(state.settings_path), expected);
}

TEST(ChangeSettings, AChangeThatChangedNothingWritesNothing) {
  TempDir dir;
  AppState state(dir / "settings.json", nullptr, default_settings());
  ASSERT_TRUE(change_settings(state, [](Settings&) { return false; }));
  EXPECT_FALSE(std::filesystem::exists(state.settings_path));
  ASSERT_TRUE(change_settings(state, [](Settings& s) {
    s.rated = true;
    return true;
  }));
  EXPECT_TRUE(read_back(state.settings_path).rated);
}

TEST(ChangeSettings, AFailedWriteIsReportedAndTheChangeStaysInMemory) {
  TempDir dir;
  testing::write_file(dir / "not a folder", "x");
  // A regular file stands where the path needs a folder, so settings.json cannot be created
  // beneath it.
  AppState state(dir / "not a folder" / "settings.json", nullptr, default_settings());
  const Status<> written = change_settings(state, [](Settings& s) { s.onboarded = true; });
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().find("not a folder"), std::string::npos) << written.error();
  EXPECT_TRUE(state.settings.copy().onboarded);
}

}  // namespace
}  // namespace velorin
