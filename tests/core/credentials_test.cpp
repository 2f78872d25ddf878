/*
 * Checks how credentials pass through a fake store, and how reconcile_install_id settles a
 * difference between the install id kept there and the one in the settings. A usable stored id
 * wins and goes into the settings and their file; otherwise the settings id goes into the store. A
 * failed read is a third case, in which neither side changes. Each table row compares the
 * credential, the settings in memory and the file afterwards.
 */
#include "core/credentials.h"

#include <gtest/gtest.h>

#include <optional>

#include "core/app_state.h"
#include "platform/fake/credentials.h"
#include "support/temp_dir.h"

namespace velorin {
namespace {

using testing::read_file;
using testing::TempDir;
namespace fs = std::filesystem;

constexpr const char* kSettingsId = "11111111-2222-4333-8444-555555555555";
constexpr const char* kOtherId = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";

TEST(Credentials, ReadGivesTheStoredBytesOnlyWhenTheyAreText) {
  fake::PortLog log;
  fake::FakeCredentialStore store(log);
  EXPECT_EQ(read_credential(store, kApiKeyTarget), std::nullopt);

  ASSERT_TRUE(write_credential(store, kApiKeyTarget, "  key with blanks \t").ok());
  // Blanks at both ends survive, so neither writing nor reading trims the value.
  EXPECT_EQ(store.stored(std::string(kApiKeyTarget)), "  key with blanks \t");
  EXPECT_EQ(read_credential(store, kApiKeyTarget), "  key with blanks \t");

  // UTF-16 text written by another program is not a credential of ours.
  store.put(std::string(kApiKeyTarget), std::string("k\0e\0y\0", 6) + "\xff\xfe");
  // The byte 0xff cannot occur in UTF-8, so the value is refused as a whole and looks like a
  // missing credential to the caller.
  EXPECT_EQ(read_credential(store, kApiKeyTarget), std::nullopt);

  store.put(std::string(kApiKeyTarget), "ok");
  store.fail_reads(std::string(kApiKeyTarget));
  // A failed read gives the same nullopt as a missing credential. Reconciliation has to tell the
  // two apart, as the NoCredential and ReadErrorChangesNothing rows show.
  EXPECT_EQ(read_credential(store, kApiKeyTarget), std::nullopt);

  store.fail_writes(true, "The keyring is locked");
  auto written = write_credential(store, kApiKeyTarget, "new");
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), "The keyring is locked");
}

struct Reconciliation {
  const char* name;
  std::optional<std::string> stored;  // nothing: no credential
  bool read_fails;
  // Afterwards:
  std::optional<std::string> credential;
  std::string settings_id;
  bool file_written;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name for a parameter
// instead of its raw bytes.
void PrintTo(const Reconciliation& c, std::ostream* os) {
  *os << c.name;
}

class ReconcileInstallId : public ::testing::TestWithParam<Reconciliation> {};

TEST_P(ReconcileInstallId, LeavesCredentialAndFileAsExpected) {
  const Reconciliation& c = GetParam();
  TempDir dir;
  // The directory is fresh, so a file at this path afterwards can only come from the
  // reconciliation.
  const fs::path path = dir / "settings.json";
  Settings settings = default_settings();
  settings.install_id = kSettingsId;
  AppState state(path, nullptr, settings);

  fake::PortLog log;
  fake::FakeCredentialStore store(log);
  const std::string target(kInstallIdTarget);
  if (c.stored) store.put(target, *c.stored);
  if (c.read_fails) store.fail_reads(target);

  reconcile_install_id(state, store);

  EXPECT_EQ(store.stored(target), c.credential);
  EXPECT_EQ(settings_snapshot(state).install_id, c.settings_id);
  EXPECT_EQ(fs::exists(path), c.file_written);
  if (c.file_written) {
    auto on_disk = read_settings_json(read_file(path));
    ASSERT_TRUE(on_disk.ok()) << on_disk.error();
    EXPECT_EQ(on_disk->install_id, c.settings_id);
    // The whole settings are compared, so a file that holds the right id but loses another field
    // fails too.
    EXPECT_EQ(*on_disk, settings_snapshot(state));
  }
}

// Lengths on both sides of the accepted 36 bytes. k36 is no UUID and still wins, so length and
// UTF-8 decide, not the format.
const std::string k35(35, 'a');
const std::string k36(36, 'b');
const std::string k37(37, 'c');
// 36 bytes, but not UTF-8.
const std::string k36Binary = std::string(35, 'd') + "\xff";

// For example, k35 is one byte short: the store ends up with kSettingsId and no file is written.
// With k36 the store stays as it is, the settings take the id and the file appears.
INSTANTIATE_TEST_SUITE_P(
    Table, ReconcileInstallId,
    ::testing::Values(
        Reconciliation{"NoCredential", std::nullopt, false, kSettingsId, kSettingsId, false},
        Reconciliation{"Equal", kSettingsId, false, kSettingsId, kSettingsId, false},
        Reconciliation{"StoredUuidWins", kOtherId, false, kOtherId, kOtherId, true},
        Reconciliation{"Stored36NotAUuidWins", k36, false, k36, k36, true},
        Reconciliation{"Stored35IsReplaced", k35, false, kSettingsId, kSettingsId, false},
        Reconciliation{"Stored37IsReplaced", k37, false, kSettingsId, kSettingsId, false},
        Reconciliation{"StoredEmptyIsReplaced", "", false, kSettingsId, kSettingsId, false},
        Reconciliation{"StoredNotUtf8IsReplaced", k36Binary, false, kSettingsId, kSettingsId,
                       false},
        // A locked keyring at login: nothing is overwritten on either side.
        Reconciliation{"ReadErrorChangesNothing", kOtherId, true, kOtherId, kSettingsId, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReconcileInstallId, AFailedCredentialWriteIsIgnored) {
  TempDir dir;
  Settings settings = default_settings();
  settings.install_id = kSettingsId;
  AppState state(dir / "settings.json", nullptr, settings);
  fake::PortLog log;
  fake::FakeCredentialStore store(log);
  store.fail_writes(true);
  reconcile_install_id(state, store);
  // The empty store leads to one attempt to write the settings id; its failure is not retried and
  // leaves the id in memory alone.
  EXPECT_EQ(store.write_count(), 1u);
  EXPECT_EQ(settings_snapshot(state).install_id, kSettingsId);
}

}  // namespace
}  // namespace velorin
