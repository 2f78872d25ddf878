/*
 * Tests reading, normalising and writing the settings file on a real temporary file system.
 * Loading reports where the settings came from: a missing file gives defaults, bad text is moved
 * aside, and a path that cannot be read as a file is left in place. Whatever is loaded passes
 * through the rules tested under NormalizeSettings, with a fake random source making new
 * identifiers predictable. The writing tests check that a reader finds a complete record at any
 * moment and that no temporary file stays behind.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "core/mode_table.h"
#include "core/settings.h"
#include "platform/fake/random.h"
#include "support/temp_dir.h"

namespace velorin {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

// The names in a folder, sorted: whatever a writer leaves beside its file shows here, whatever
// name it gave it.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}
using Names = std::vector<std::string>;

// The default record has an empty identifier, which normalising would replace with a random one;
// tests that compare whole records set it here.
Settings defaults_with_id(const std::string& id) {
  Settings s = default_settings();
  s.install_id = id;
  return s;
}

// Each of these makes the whole file unreadable as settings.
class UnreadableSettingsText : public ::testing::TestWithParam<std::string_view> {};

TEST_P(UnreadableSettingsText, IsMovedAsideAndTheDefaultsAreUsed) {
  const std::string_view text = GetParam();
  EXPECT_FALSE(read_settings_json(text).ok());

  TempDir dir;
  const fs::path path = dir / "settings.json";
  write_file(path, text);
  // An earlier bad file already has the target name, so moving the new one aside has to replace
  // it.
  write_file(dir / "settings.json.bad", "an older bad file");
  fake::FakeRandom random;

  LoadedSettings loaded = load_settings(path, random);
  EXPECT_EQ(loaded.source, SettingsSource::MovedAside);
  // The fake random source yields bytes 00 to 0f. Byte 6 becomes 46 for the version and byte 8
  // becomes 88 for the variant, and the rest appear unchanged.
  EXPECT_EQ(loaded.settings, defaults_with_id("00010203-0405-4607-8809-0a0b0c0d0e0f"));
  EXPECT_FALSE(fs::exists(path));
  // The rejected text is kept byte for byte, so a user's settings can still be recovered by hand.
  EXPECT_EQ(read_file(dir / "settings.json.bad"), text);
}

// One bad value rejects the whole text; there is no partial reading. The counters just miss their
// ranges: 18446744073709551616 is 2^64 and 4294967296 is 2^32. A mode entry needs both enabled and
// place, and an unknown mode name is an error, unlike an unknown member at the top level. The
// colour row has such an unknown member and fails for its trailing comma alone. The last rows
// include a byte that is not UTF-8, a byte order mark and a lone surrogate.
INSTANTIATE_TEST_SUITE_P(
    Table, UnreadableSettingsText,
    ::testing::Values(
        "", " \n\t\r ", "null", "[]", "[{}]", "\"text\"", "42", "true",
        // the record itself
        R"({"theme": "Dark"})", R"({"theme": "light", "theme": "dark"})",
        R"({"answer_language": "de"})", R"({"answer_language": null})", R"({"model": null})",
        R"({"install_id": 5})", R"({"onboarded": 1})", R"({"onboarded": "true"})",
        R"({"modes": {}, "modes": {}})",
        // counters
        R"({"generations": -1})", R"({"generations": -0})", R"({"generations": 1.5})",
        R"({"generations": 1.0})", R"({"generations": 1e3})", R"({"generations": "5"})",
        R"({"generations": 18446744073709551616})", R"({"saved_seconds": 1e400})",
        R"({"coffee_shown": 4294967296})", R"({"rate_asked": -1})",
        // the modes map and its entries
        R"({"modes": null})", R"({"modes": []})", R"({"modes": "scam"})",
        R"({"modes": {"scam": null}})", R"({"modes": {"scam": [true, null, "window"]}})",
        R"({"modes": {"scam": {"enabled": true}}})", R"({"modes": {"scam": {"place": "window"}}})",
        R"({"modes": {"scam": {"enabled": true, "place": "popup"}}})",
        R"({"modes": {"scam": {"enabled": true, "place": "Window"}}})",
        R"({"modes": {"scam": {"enabled": "yes", "place": "window"}}})",
        R"({"modes": {"scam": {"enabled": true, "hotkey": 5, "place": "window"}}})",
        R"({"modes": {"scam": {"enabled": true, "place": "window", "place": "inline"}}})",
        R"({"modes": {"summary": {"enabled": true, "place": "window"}}})",
        R"({"modes": {"SCAM": {"enabled": true, "place": "window"}}})",
        R"({"modes": {"scam": {"enabled": true, "place": "window"}, "x": {}}})",
        // syntax
        "{} x", "{}{}", "{},", R"({"model": "a")", R"({"model": "a",})", "// note\n{}",
        R"({"colour": [1, 2,]})", "{\"model\": \"\xff\"}", "\xEF\xBB\xBF{}",
        R"({"menu_hotkey": "\ud800"})", "{'model': 'a'}"));

TEST(LoadSettings, MissingFileGivesDefaultsWithAFreshIdentifier) {
  TempDir dir;
  fake::FakeRandom random;
  LoadedSettings loaded = load_settings(dir / "none" / "settings.json", random);
  EXPECT_EQ(loaded.source, SettingsSource::Missing);
  EXPECT_EQ(loaded.settings, defaults_with_id("00010203-0405-4607-8809-0a0b0c0d0e0f"));
  // Loading creates nothing, not even the parent folder.
  EXPECT_FALSE(fs::exists(dir / "none"));
}

TEST(LoadSettings, ADirectoryInPlaceIsUnreadableAndLeftAlone) {
  TempDir dir;
  const fs::path path = dir / "settings.json";
  fs::create_directory(path);
  write_file(path / "inside", "x");
  fake::FakeRandom random;

  LoadedSettings loaded = load_settings(path, random);
  EXPECT_EQ(loaded.source, SettingsSource::Unreadable);
  // The caller still gets a complete record with an entry for each mode.
  EXPECT_EQ(loaded.settings.modes.size(), kModeCount);
  EXPECT_TRUE(fs::is_directory(path));
  EXPECT_EQ(read_file(path / "inside"), "x");
  // Only text that was read and rejected is moved aside; a path that could not be read stays where
  // it is.
  EXPECT_FALSE(fs::exists(dir / "settings.json.bad"));
}

TEST(LoadSettings, AFileThatFailsToReadIsNeverReplacedAfterwards) {
  // Opening a FIFO for reading normally waits for a writer, so a loader that simply opened it
  // would hang here. The folder covers a path that can be opened but not read as a file.
  const std::function<void(const fs::path&)> makers[] = {
      [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
      [](const fs::path& p) { fs::create_directory(p); },
  };
  for (const auto& make : makers) {
    TempDir dir;
    const fs::path path = dir / "settings.json";
    make(path);
    // Remembered to prove afterwards that the same kind of entry is still in place.
    const fs::file_type type = fs::status(path).type();
    fake::FakeRandom random;
    EXPECT_EQ(load_settings(path, random).source, SettingsSource::Unreadable);

    // A rename could replace a FIFO without any error, so for that case the refusal has to come
    // before the rename.
    auto saved = write_settings(default_settings(), path);
    EXPECT_FALSE(saved) << path;
    EXPECT_FALSE(settings_file_writable(path));
    EXPECT_EQ(fs::status(path).type(), type);
    EXPECT_EQ(names_in(dir.path()), Names{"settings.json"});
    // Any other file is saved as usual.
    EXPECT_TRUE(write_settings(default_settings(), dir / "other.json"));
  }
}

TEST(LoadSettings, AReadableFileIsNormalised) {
  TempDir dir;
  const fs::path path = dir / "settings.json";
  // The keys perrasyti and istaisyti stand for Mode::Rewrite and Mode::Proofread, as the expected
  // record below shows. The last entry has no hotkey, which is allowed and reads as none.
  write_file(path, R"({"install_id": "anything at all",
                      "modes": {"scam": {"enabled": false, "hotkey": "Ctrl+5", "place": "inline"},
                                "perrasyti": {"enabled": true, "hotkey": "Ctrl+9",
                                              "place": "browser"},
                                "istaisyti": {"enabled": false, "place": "window"}}})");
  fake::FakeRandom random;
  LoadedSettings loaded = load_settings(path, random);
  EXPECT_EQ(loaded.source, SettingsSource::Read);

  Settings expected = defaults_with_id("anything at all");
  expected.modes[Mode::Scam] = {false, "Ctrl+5", Place::Inline};
  expected.modes[Mode::Proofread] = {false, std::nullopt, Place::Window};
  // Rewrite was enabled with Ctrl+9 in the file. It takes the disabled state of Proofread and
  // loses its hotkey, but its own place, the browser, stays.
  expected.modes[Mode::Rewrite] = {false, std::nullopt, Place::Browser};
  EXPECT_EQ(loaded.settings, expected);
  EXPECT_TRUE(fs::exists(path));
}

TEST(LoadSettings, ADeeplyNestedUnknownMemberCostsNoSetting) {
  TempDir dir;
  const fs::path path = dir / "settings.json";
  // Five thousand nested arrays: a reader with a nesting limit would reject the text, and one that
  // recurses per level would use a lot of stack. The member is unknown, so it only has to be
  // skipped.
  const std::string deep = std::string(5000, '[') + std::string(5000, ']');
  const std::string text = R"({"install_id": "11111111-1111-4111-8111-111111111111",
                               "from_a_newer_build": )" +
                           deep + R"(, "theme": "dark", "generations": 12})";
  write_file(path, text);
  fake::FakeRandom random;
  LoadedSettings loaded = load_settings(path, random);
  EXPECT_EQ(loaded.source, SettingsSource::Read);
  Settings expected = defaults_with_id("11111111-1111-4111-8111-111111111111");
  expected.theme = Theme::Dark;
  expected.generations = 12;
  EXPECT_EQ(loaded.settings, expected);
  // Loading does not write the file back, so the unknown member is still there afterwards.
  EXPECT_EQ(read_file(path), text);
  EXPECT_EQ(names_in(dir.path()), Names{"settings.json"});
}

TEST(NormalizeSettings, AppliesEachRule) {
  struct Case {
    const char* name;
    // Applied to the default record, whose identifier is empty; each case sets one, or a random
    // identifier would break the comparison.
    std::function<void(Settings&)> given;
    std::function<void(Settings&)> expected;  // applied to the default record with id "id"
  };
  const Case cases[] = {
      {"NonEmptyIdentifierStays", [](Settings& s) { s.install_id = "id"; }, [](Settings&) {}},
      {"MissingModesGetTheirDefaults",
       [](Settings& s) {
         s.install_id = "id";
         // Replaces the whole map, leaving Scam as the only mode. Its own values must survive
         // while the others are filled in.
         s.modes = {{Mode::Scam, {false, "X", Place::Browser}}};
       },
       [](Settings& s) {
         s.modes[Mode::Scam] = {false, "X", Place::Browser};
       }},
      {"SuggestionSwitchedOnOnce",
       [](Settings& s) {
         s.install_id = "id";
         // With suggest_v2 false, both flags come back at their default values, whatever
         // suggest_mode held.
         s.suggest_v2 = false;
         s.suggest_mode = false;
       },
       [](Settings&) {}},
      {"SuggestionOffStaysOffAfterTheSwitch",
       [](Settings& s) {
         s.install_id = "id";
         // Here suggest_v2 keeps its default, so the choice in suggest_mode is respected. Together
         // with the case before, this is what makes the switch happen once.
         s.suggest_mode = false;
       },
       [](Settings& s) { s.suggest_mode = false; }},
      {"RewriteFollowsProofreading",
       [](Settings& s) {
         s.install_id = "id";
         // Proofread is disabled below, so Rewrite ends up disabled without a hotkey and keeps
         // only its place.
         s.modes[Mode::Rewrite] = {true, "Ctrl+Shift+9", Place::Inline};
         s.modes[Mode::Proofread].enabled = false;
       },
       [](Settings& s) {
         s.modes[Mode::Rewrite] = {false, std::nullopt, Place::Inline};
         s.modes[Mode::Proofread].enabled = false;
       }},
      {"ReplyFollowsEmailAnalysis",
       [](Settings& s) {
         s.install_id = "id";
         // The opposite direction: the follower is off while its leader has the default state, so
         // it is switched on. Its hotkey is dropped and its place kept.
         s.modes[Mode::Reply] = {false, "Ctrl+Shift+5", Place::Browser};
       },
       [](Settings& s) {
         s.modes[Mode::Reply] = {true, std::nullopt, Place::Browser};
       }},
      {"FollowerOfAMissingLeaderIsEnabled",
       [](Settings& s) {
         s.install_id = "id";
         // Both leaders are absent from the map. They must be filled in before the followers copy
         // their state, or there would be nothing to copy. The expected record is the plain
         // default, so the hotkeys K and L are gone as well.
         s.modes = {{Mode::Rewrite, {false, "K", Place::Window}},
                    {Mode::Reply, {false, "L", Place::Window}}};
       },
       [](Settings&) {}},
  };
  for (const Case& c : cases) {
    Settings given = default_settings();
    c.given(given);
    Settings expected = defaults_with_id("id");
    c.expected(expected);
    fake::FakeRandom random;
    EXPECT_EQ(normalize_settings(given, random), expected) << c.name;
  }
}

TEST(NormalizeSettings, EmptyIdentifierBecomesAVersion4Uuid) {
  fake::FakeRandom random;
  // All bits set shows which ones are forced: byte 6 turns from ff into 4f and byte 8 from ff into
  // bf.
  random.queue(std::vector<uint8_t>(16, 0xFF));
  EXPECT_EQ(normalize_settings(default_settings(), random).install_id,
            "ffffffff-ffff-4fff-bfff-ffffffffffff");
  // With no bits set, the same two bytes become 40 and 80.
  random.queue(std::vector<uint8_t>(16, 0x00));
  EXPECT_EQ(new_install_id(random), "00000000-0000-4000-8000-000000000000");
  // Mixed bytes show that the other bits pass through: byte 6 goes from de to 4e, and byte 8 from
  // 5a to 9a, because only its top two bits are replaced.
  random.queue({0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0, 0x5a, 0xa5, 0x01, 0x23, 0x45, 0x67,
                0x89, 0xab});
  EXPECT_EQ(new_install_id(random), "12345678-9abc-4ef0-9aa5-0123456789ab");
}

TEST(NormalizeSettings, RandomIdentifiersHaveTheUuidForm) {
  // Bytes 0, 1, 2, ... from the fake run through every value of the version and variant bytes.
  fake::FakeRandom random;
  // 8-4-4-4-12 lower-case hexadecimal digits; the 15th character is the version, the 20th the
  // variant.
  auto has_uuid_form = [](const std::string& id) {
    if (id.size() != 36) return false;
    for (size_t i = 0; i < id.size(); ++i) {
      const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
      // One comparison checks both directions: a dash at each of the four positions and nowhere
      // else.
      if (dash != (id[i] == '-')) return false;
      if (!dash && std::string_view("0123456789abcdef").find(id[i]) == std::string_view::npos)
        return false;
    }
    // The variant fixes the top two bits of its digit to 10, which leaves 8, 9, a and b.
    return id[14] == '4' && std::string_view("89ab").find(id[19]) != std::string_view::npos;
  };
  // An identifier uses 16 bytes, so byte 6 runs through 06, 16, 26 and so on. Its upper half,
  // which the version overwrites, has taken all sixteen values after 16 rounds.
  for (int i = 0; i < 64; ++i) {
    const std::string id = new_install_id(random);
    EXPECT_TRUE(has_uuid_form(id)) << id;
  }
}

TEST(WriteSettings, CreatesMissingFoldersAndLeavesNoTemporaryFile) {
  TempDir dir;
  const fs::path path = dir / "a" / "b" / "settings.json";
  Settings s = defaults_with_id("x");
  ASSERT_TRUE(write_settings(s, path).ok());
  EXPECT_EQ(read_file(path), write_settings_json(s));
  EXPECT_EQ(names_in(dir / "a" / "b"), Names{"settings.json"});

  // The second write finds a file already in place and must replace it just as completely.
  s.generations = 9;
  ASSERT_TRUE(write_settings(s, path).ok());
  EXPECT_EQ(read_file(path), write_settings_json(s));
  EXPECT_EQ(names_in(dir / "a" / "b"), Names{"settings.json"});
}

// The file is written under a fresh name and renamed into place: a link where the file should be
// is replaced, never written through.
TEST(WriteSettings, NeverWritesThroughALinkInTheFilesPlace) {
  TempDir dir;
  const fs::path path = dir / "settings.json";
  write_file(dir / "elsewhere", "keep me");
  fs::create_symlink(dir / "elsewhere", path);
  ASSERT_TRUE(write_settings(defaults_with_id("x"), path).ok());
  EXPECT_EQ(read_file(dir / "elsewhere"), "keep me");
  // The link itself is gone: the rename put a regular file under its name.
  EXPECT_FALSE(fs::is_symlink(path));
  EXPECT_EQ(read_file(path), write_settings_json(defaults_with_id("x")));
  EXPECT_EQ(names_in(dir.path()), (Names{"elsewhere", "settings.json"}));
}

TEST(WriteSettings, AFailureReturnsTheErrorAndKeepsTheOldFile) {
  TempDir dir;
  write_file(dir / "blocker", "a file where a folder should be");
  // A regular file stands where the parent folder should be, so creating the folder fails. The
  // error has to name the path, so that the message tells where the trouble is.
  auto written = write_settings(defaults_with_id("x"), dir / "blocker" / "settings.json");
  ASSERT_FALSE(written.ok());
  EXPECT_NE(written.error().find("blocker"), std::string::npos) << written.error();

  // The rename cannot replace a non-empty folder: the folder stays, no temporary file remains.
  fs::create_directory(dir / "settings.json");
  write_file(dir / "settings.json" / "inside", "x");
  EXPECT_FALSE(write_settings(defaults_with_id("x"), dir / "settings.json").ok());
  EXPECT_EQ(read_file(dir / "settings.json" / "inside"), "x");
  EXPECT_EQ(names_in(dir.path()), (Names{"blocker", "settings.json"}));
}

TEST(WriteSettings, ConcurrentWritersNeverLeaveABrokenFile) {
  TempDir dir;
  const fs::path path = dir / "settings.json";
  // The file must exist before the reader starts, since a missing file would be counted as a bad
  // read.
  ASSERT_TRUE(write_settings(defaults_with_id("initial"), path).ok());

  constexpr int kThreads = 16;
  constexpr int kWrites = 10;
  std::atomic<bool> writing{true};
  std::atomic<int> bad_reads{0};
  std::thread reader([&] {
    while (writing) {
      // Runs without any lock against the writers: each read must see either the old or the new
      // record as a whole.
      auto read = read_settings_json(read_file(path));
      if (!read.ok()) ++bad_reads;
    }
  });
  std::vector<std::thread> writers;
  std::atomic<int> failed_writes{0};
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      // Identifier and model length belong together: writer-3 always stores 3 * 97 = 291
      // characters. A mixture of two records can therefore be recognised at the end.
      Settings s = defaults_with_id("writer-" + std::to_string(t));
      // Records of different lengths, so a torn write shows as a broken text.
      s.model = std::string(static_cast<size_t>(t) * 97, 'm');
      for (int i = 0; i < kWrites; ++i) {
        s.generations = static_cast<uint64_t>(i);
        if (!write_settings(s, path).ok()) ++failed_writes;
      }
    });
  }
  // The order matters: the reader loops until the flag is cleared, so joining it first would never
  // return, and clearing the flag earlier would leave later writes unobserved.
  for (auto& w : writers) w.join();
  writing = false;
  reader.join();

  EXPECT_EQ(failed_writes, 0);
  EXPECT_EQ(bad_reads, 0);
  auto last = read_settings_json(read_file(path));
  ASSERT_TRUE(last.ok()) << last.error();
  // Each writer finishes with generations 9, so whichever one wrote last, the file holds 9.
  EXPECT_EQ(last->generations, static_cast<uint64_t>(kWrites - 1));
  EXPECT_TRUE(last->install_id.starts_with("writer-"));
  // substr(7) cuts off "writer-" and leaves the thread's number, from which the expected length
  // follows.
  EXPECT_EQ(last->model.size(), std::stoul(last->install_id.substr(7)) * 97);
  // None of the 160 concurrent writes may leave its temporary file behind.
  EXPECT_EQ(names_in(dir.path()), Names{"settings.json"});
}

}  // namespace
}  // namespace velorin
