/*
 * Checks the file helpers on real temporary directories: each test arranges some files, makes a
 * write or a read, then compares the result, the bytes and the names left behind. An AtomicWrite
 * holds the whole request of write_file_atomically, including a list of names to choose from. A
 * failure comes back as text and, when the caller passes an AtomicWriteFailure, also as a step and
 * an error code.
 */
#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <set>
#include <string>

#include "support/temp_dir.h"

namespace velorin {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  // The iterator also lists hidden files and links, without following them, so a leftover
  // temporary file shows up in the set.
  for (const auto& entry : fs::directory_iterator(dir)) out.insert(entry.path().filename());
  return out;
}

TEST(ReplaceFile, ReplacesWhatHasTheNameAndNeverWritesThroughALink) {
  struct Case {
    const char* what;
    std::function<void(const TempDir&)> arrange;
  };
  const Case cases[] = {
      {"nothing there", [](const TempDir&) {}},
      {"an older file", [](const TempDir& d) { write_file(d / "target", "old"); }},
      {"a link to another file",
       [](const TempDir& d) { fs::create_symlink(d / "elsewhere", d / "target"); }},
      {"a dangling link",
       [](const TempDir& d) { fs::create_symlink(d / "nowhere", d / "target"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    // Written in each case, linked or not, so that one expected listing serves the whole table.
    write_file(dir / "elsewhere", "keep me");
    c.arrange(dir);
    ASSERT_TRUE(replace_file(dir / "target", "new bytes"));
    // The link itself gave way to a regular file. A write through it would have changed elsewhere,
    // or created nowhere in the dangling case.
    EXPECT_FALSE(fs::is_symlink(dir / "target"));
    EXPECT_EQ(read_file(dir / "target"), "new bytes");
    EXPECT_EQ(read_file(dir / "elsewhere"), "keep me");
    EXPECT_FALSE(fs::exists(dir / "nowhere"));
    // Nothing of the write is left beside the file.
    std::set<std::string> expected = {"elsewhere", "target"};
    EXPECT_EQ(names_in(dir.path()), expected);
  }
}

TEST(ReplaceFile, AFailedRenameLeavesNoTemporaryFileAndTheTargetAsItWas) {
  TempDir dir;
  // A file cannot be renamed over a directory, so the write gets as far as its last step and fails
  // there, when the new bytes are already in a temporary file.
  fs::create_directory(dir / "target");
  write_file(dir / "target" / "inside", "x");
  auto replaced = replace_file(dir / "target", "new bytes");
  ASSERT_FALSE(replaced);
  EXPECT_NE(replaced.error().find("cannot replace " + (dir / "target").string()), std::string::npos)
      << replaced.error();
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"target"});
  EXPECT_EQ(read_file(dir / "target" / "inside"), "x");
}

TEST(WriteFileAtomically, ANewFileTakesTheFirstFreeNameAndTouchesNoOther) {
  TempDir dir;
  write_file(dir / "a", "taken");
  // A dangling link still occupies its name, although fs::exists reports false for it. So b counts
  // as taken, c is chosen, and the link's missing target must not come into being.
  fs::create_symlink(dir / "nowhere", dir / "b");
  auto written = write_file_atomically(AtomicWrite{
      dir.path(), {"a", "b", "c", "d"}, "page", 0600, WriteMode::CreateNew, FolderLink::Refused});
  ASSERT_TRUE(written) << written.error();
  // The result is the bare name that was picked, not a path.
  EXPECT_EQ(*written, "c");
  EXPECT_EQ(read_file(dir / "c"), "page");
  EXPECT_EQ(read_file(dir / "a"), "taken");
  EXPECT_TRUE(fs::is_symlink(dir / "b"));
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"a", "b", "c"}));

  // Every name taken: a failure, and nothing left behind.
  auto full = write_file_atomically(
      AtomicWrite{dir.path(), {"a", "b"}, "page", 0600, WriteMode::CreateNew, FolderLink::Refused});
  ASSERT_FALSE(full);
  // With the whole list taken, the message names the first candidate, a, and not the last one
  // tried.
  EXPECT_EQ(full.error(), "cannot create " + (dir / "a").string() + ": File exists");
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"a", "b", "c"}));
}

TEST(WriteFileAtomically, ALinkedFolderIsRefusedWhenAskedFor) {
  TempDir dir;
  fs::create_directory(dir / "real");
  // The same linked folder is used twice: write_file_atomically refuses it because of
  // FolderLink::Refused, while replace_file follows it and the file lands in real.
  fs::create_directory_symlink(dir / "real", dir / "linked");
  auto refused = write_file_atomically(
      AtomicWrite{dir / "linked", {"page"}, "x", 0600, WriteMode::CreateNew, FolderLink::Refused});
  EXPECT_FALSE(refused);
  EXPECT_TRUE(fs::is_empty(dir / "real"));
  // The settings' folder may be a link the user made.
  ASSERT_TRUE(replace_file(dir / "linked" / "settings.json", "{}"));
  EXPECT_EQ(read_file(dir / "real" / "settings.json"), "{}");
}

TEST(WriteFileAtomically, ExactPermissionsPassTheUmaskAndKeepSetIdBits) {
  TempDir dir;
  // The umask belongs to the whole process, so it is set to a known value here and put back after
  // the last write.
  const mode_t umask_before = ::umask(022);
  auto mode_after = [&](uint32_t permissions, PermissionBits bits) {
    // No write mode is given, so each call replaces the program file of the call before; with
    // CreateNew the second call would find its only name taken.
    AtomicWrite write{dir.path(), {"program"}, "bytes", permissions};
    write.permission_bits = bits;
    auto written = write_file_atomically(write);
    EXPECT_TRUE(written) << written.error();
    struct stat st {};
    EXPECT_EQ(::stat((dir / "program").c_str(), &st), 0);
    // Masking with 07777 drops the file type but keeps the set-ID and sticky bits, which 0777
    // would hide.
    return st.st_mode & 07777;
  };
  // 0777 without the bits of umask 022 is 0755; the Exact cases below get their bits unchanged,
  // including the set-user-ID bit in 04751.
  EXPECT_EQ(mode_after(0777, PermissionBits::LessTheUmask), 0755u);
  EXPECT_EQ(mode_after(0777, PermissionBits::Exact), 0777u);
  EXPECT_EQ(mode_after(04751, PermissionBits::Exact), 04751u);
  EXPECT_EQ(mode_after(0500, PermissionBits::Exact), 0500u);  // even one its owner may not write
  ::umask(umask_before);
  EXPECT_EQ(read_file(dir / "program"), "bytes");
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"program"});
}

TEST(WriteFileAtomically, AFailureTellsItsStepAndReasonAndKeepsItsText) {
  struct Case {
    const char* what;
    std::function<AtomicWrite(const TempDir&)> arrange;
    AtomicWriteStep step;
    std::errc reason;
    const char* text;
  };
  // 250 bytes fit the usual Linux limit of 255 for one name, so the error arises from the
  // characters the temporary name adds.
  const std::string long_name(250, 'n');  // too long once a temporary name is made of it
  const Case cases[] = {
      {"no folder",
       [](const TempDir& d) {
         return AtomicWrite{d / "gone", {"file"}, "x"};
       },
       AtomicWriteStep::Folder, std::errc::no_such_file_or_directory, "cannot open the folder "},
      {"a name too long",
       [&](const TempDir& d) {
         return AtomicWrite{d.path(), {long_name}, "x"};
       },
       AtomicWriteStep::Create, std::errc::filename_too_long, "cannot create "},
      {"a folder in the name's place",
       [](const TempDir& d) {
         fs::create_directory(d / "file");
         return AtomicWrite{d.path(), {"file"}, "x"};
       },
       AtomicWriteStep::Rename, std::errc::is_a_directory, "cannot replace "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    AtomicWriteFailure failure;
    // The details go to failure while the text stays in the returned error, and both must tell the
    // same story.
    auto written = write_file_atomically(c.arrange(dir), &failure);
    ASSERT_FALSE(written);
    EXPECT_EQ(failure.step, c.step);
    EXPECT_EQ(failure.reason, c.reason) << failure.reason.message();
    // A result of 0 from rfind with start 0 means that the error begins with the expected text.
    EXPECT_EQ(written.error().rfind(c.text, 0), 0u) << written.error();
    EXPECT_NE(written.error().find(failure.reason.message()), std::string::npos) << written.error();
    // Nothing of the write is left behind.
    for (const auto& entry : fs::directory_iterator(dir.path()))
      EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();
  }
}

TEST(ReadRegularFile, ReadsOnlyARegularFile) {
  TempDir dir;
  write_file(dir / "file", "bytes");
  fs::create_directory(dir / "folder");
  // The old content shows that a read replaces the string instead of adding to it.
  std::string out = "stale";
  EXPECT_EQ(read_regular_file(dir / "file", out), FileRead::Ok);
  EXPECT_EQ(out, "bytes");
  // A missing file has its own result, so a caller can tell it from something that exists but is
  // no regular file.
  EXPECT_EQ(read_regular_file(dir / "missing", out), FileRead::Missing);
  EXPECT_EQ(read_regular_file(dir / "folder", out), FileRead::Failed);
}

}  // namespace
}  // namespace velorin
