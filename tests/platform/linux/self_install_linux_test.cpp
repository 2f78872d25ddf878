// Replacing an executable and starting it, on real files and processes in a temporary folder.
#include "platform/linux/self_install_linux.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "support/temp_dir.h"

namespace velorin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The folder's entries other than `keep`: a replacement leaves no temporary file behind.
std::vector<std::string> others(const fs::path& dir, const std::string& keep) {
  // Hidden entries are listed too but subfolders are not entered, so a dot-named leftover beside
  // the program counts. The order is unspecified; the callers ask just whether the list is empty.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.path().filename() != keep) names.push_back(entry.path().filename());
  return names;
}

// The permission bits with set-user-ID, set-group-ID and sticky, without the file type: a regular
// file whose st_mode is 0100751 gives 0751. When stat fails, the failure is recorded and the
// zeroed struct gives 0.
mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_mode & 07777;
}

TEST(PosixSelfInstall, ReplacesTheFileWholeWithTheOldMode) {
  testing::TempDir dir;
  const fs::path target = dir / "velorin";
  testing::write_file(target, "old program");
  // A mode that a newly created file would hardly get by default, so finding it afterwards shows
  // that it was carried over from the old program.
  ASSERT_EQ(::chmod(target.c_str(), 0751), 0);
  // The literal is split because "\x7fELF" would take the E as a further hex digit. The 100,000
  // zero bytes and the "end" behind them make 100,007 bytes in all, so a copy that stops at a zero
  // byte or loses its tail is noticed.
  const std::string bytes = std::string(
                                "\x7f"
                                "ELF",
                                4) +
                            std::string(100'000, '\0') + "end";

  PosixSelfInstall install;
  ASSERT_TRUE(install.replace_program(target, bytes));
  EXPECT_EQ(testing::read_file(target), bytes);
  EXPECT_EQ(mode_of(target), 0751u);
  EXPECT_TRUE(others(dir.path(), "velorin").empty());
}

TEST(PosixSelfInstall, AFailedWriteLeavesTheOldProgramAndNoNewFile) {
  testing::TempDir dir;
  const fs::path target = dir / "velorin";
  testing::write_file(target, "old program");
  ASSERT_EQ(::chmod(target.c_str(), 0755), 0);

  // Files of this process may grow to 16 bytes only (which holds even for root); a write past
  // that fails with EFBIG instead of raising SIGXFSZ.
  struct sigaction ignore {
  }, previous{};
  // The signal's default action would end the whole test process, so it has to be ignored before
  // the limit is lowered.
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &previous), 0);
  rlimit old_limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  rlimit small = old_limit;
  // Just the soft limit goes down. The hard limit stays, so a process without privileges may raise
  // the soft one again afterwards.
  small.rlim_cur = 16;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // 4096 bytes against a limit of 16: the failure comes once the new file has been begun, which is
  // the case where a leftover could remain.
  auto result = PosixSelfInstall().replace_program(target, std::string(4096, 'n'));
  // The limit holds for the whole process and is lifted before the result is checked: a failing
  // ASSERT leaves the test at once and would keep later tests from writing their files.
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old_limit), 0);
  ::sigaction(SIGXFSZ, &previous, nullptr);

  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("cannot write the new program"), std::string::npos)
      << result.error();
  EXPECT_EQ(testing::read_file(target), "old program");
  EXPECT_EQ(mode_of(target), 0755u);
  EXPECT_TRUE(others(dir.path(), "velorin").empty());
}

TEST(PosixSelfInstall, AFolderThatCannotHoldTheNewFileFailsBeforeAnythingChanges) {
  testing::TempDir dir;
  // Neither the program nor its folder exists, and the error speaks of reading: the old program is
  // looked at before a new file is attempted.
  const fs::path missing = dir / "gone" / "velorin";
  auto no_program = PosixSelfInstall().replace_program(missing, "new");
  ASSERT_FALSE(no_program);
  EXPECT_NE(no_program.error().find("cannot read"), std::string::npos) << no_program.error();

  // A folder is no program to replace.
  fs::create_directories(dir / "velorin");
  auto folder = PosixSelfInstall().replace_program(dir / "velorin", "new");
  ASSERT_FALSE(folder);
  EXPECT_TRUE(fs::is_directory(dir / "velorin"));
  EXPECT_TRUE(others(dir.path(), "velorin").empty());
}

// The error of replacing `target` for a user who cannot write its folder; empty when it was
// replaced. As root (who writes anywhere) a child process gives up root first; any other user
// finds the folder read-only.
std::string replace_without_write_access(const fs::path& target, const std::string& app_id) {
  const fs::path folder = target.parent_path();
  if (::geteuid() != 0) {
    // 0555 still lets the user find and read the program; what it refuses is creating, renaming or
    // removing entries in the folder. The mode is put back before returning, so the folder's
    // content can be deleted again.
    EXPECT_EQ(::chmod(folder.c_str(), 0555), 0);
    auto result = PosixSelfInstall(app_id).replace_program(target, "new program");
    EXPECT_EQ(::chmod(folder.c_str(), 0755), 0);
    return result ? "" : result.error();
  }
  // The child has its own copy of the memory, so its error text has to come back through a pipe.
  int out[2];
  if (::pipe(out) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(out[0]);
    // The group goes first: once the user is no longer root, changing the group would be refused.
    // Leaving by _exit skips the exit handlers and buffered output copied from the parent.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    auto result = PosixSelfInstall(app_id).replace_program(target, "new program");
    const std::string text = result ? "" : result.error();
    // A successful replacement sends nothing: writing 0 bytes returns 0, which counts as sent.
    const bool sent = ::write(out[1], text.data(), text.size()) == ssize_t(text.size());
    ::_exit(sent ? 0 : 3);
  }
  ::close(out[1]);
  std::string text;
  char buffer[512];
  // read reports the end once no write end is open, which is why the parent closed its own first.
  // Reading before waitpid also keeps a child with a long text from waiting on a full pipe.
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(n));
  ::close(out[0]);
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, 0), child);
  // Exit code 2 means that root could not be given up, 3 that the text was not sent whole. The
  // number printed is the raw wait status, so code 2 appears as 512.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child failed: " << status;
  return text;
}

TEST(PosixSelfInstall, AProgramInstalledForEveryUserSaysWhyItCannotUpdateItself) {
  struct Case {
    const char* layout;
    bool menu_entry;  // share/applications/com.lurvik.velorin.desktop beside bin/
    const char* expected;
  };
  const Case cases[] = {
      {"installed system-wide", true, " and cannot update itself: only an administrator can "},
      {"a folder of the user's choice", false, "cannot write beside "},
  };
  for (const Case& c : cases) {
    testing::TempDir dir;
    // Every user may reach the program, as under /usr/local.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const fs::path prefix = dir / "usr";
    const fs::path target = prefix / "bin" / "velorin";
    testing::write_file(target, "old program");
    ASSERT_EQ(::chmod(target.c_str(), 0755), 0);
    if (c.menu_entry)
      testing::write_file(prefix / "share" / "applications" / "com.lurvik.velorin.desktop",
                          "[Desktop Entry]\n");
    for (const fs::path& folder : {prefix, prefix / "bin"})
      ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);

    // Both cases pass the same app id, so the menu entry on disk alone decides which message
    // comes.
    const std::string error = replace_without_write_access(target, "com.lurvik.velorin");
    EXPECT_NE(error.find(c.expected), std::string::npos) << c.layout << ": " << error;
    if (c.menu_entry) {
      // The message names the prefix, the parent of bin/, and not the folder that holds the
      // program.
      EXPECT_EQ(error, "this program is installed system-wide in " + prefix.string() +
                           " and cannot update itself: only an administrator can replace " +
                           target.string());
    }
    EXPECT_EQ(testing::read_file(target), "old program") << c.layout;
    EXPECT_TRUE(others(prefix / "bin", "velorin").empty()) << c.layout;
  }
}

TEST(PosixSelfInstall, AnInstalledProgramTheUserCanWriteIsReplacedInPlace) {
  testing::TempDir dir;
  const fs::path target = dir / "bin" / "velorin";
  testing::write_file(target, "old program");
  ASSERT_EQ(::chmod(target.c_str(), 0755), 0);
  testing::write_file(dir / "share" / "applications" / "com.lurvik.velorin.desktop",
                      "[Desktop Entry]\n");
  // The layout has the menu entry of a system-wide installation, yet the replacement succeeds: the
  // entry matters when the folder cannot be written, and is no refusal by itself.
  ASSERT_TRUE(PosixSelfInstall("com.lurvik.velorin").replace_program(target, "new program"));
  EXPECT_EQ(testing::read_file(target), "new program");
  EXPECT_EQ(mode_of(target), 0755u);
  EXPECT_TRUE(others(dir / "bin", "velorin").empty());
}

TEST(PosixSelfInstall, StartsTheProgramWithNoArguments) {
  testing::TempDir dir;
  const fs::path program = dir / "velorin";
  const fs::path marker = dir / "started";
  // The script writes to a .tmp name and then renames it, so the marker appears with its whole
  // content; written directly, it could be read while still empty. "$#:$0" gives the argument
  // count and the path, as in "0:/some/dir/velorin".
  testing::write_file(program, "#!/bin/sh\necho \"$#:$0\" > '" + marker.string() + ".tmp'\nmv '" +
                                   marker.string() + ".tmp' '" + marker.string() + "'\n");
  ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
  ASSERT_TRUE(PosixSelfInstall().start_program(program));
  // The program runs as a process of its own, so its marker may come after start_program has
  // returned.
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (!fs::exists(marker) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(fs::exists(marker)) << "the program never ran";
  EXPECT_EQ(testing::read_file(marker), "0:" + program.string() + "\n");

  // A program that does not exist is reported by the return value, not just by a marker that never
  // comes.
  auto missing = PosixSelfInstall().start_program(dir / "nothing-here");
  EXPECT_FALSE(missing);
}

}  // namespace
}  // namespace velorin
