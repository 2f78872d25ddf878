#include "platform/linux/opener_gio.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

extern char** environ;

namespace velorin {
namespace {

namespace fs = std::filesystem;

// A name a shell would split and run pieces of.
constexpr const char* kTrickyName = "note; touch PWNED; $(touch PWNED2) 'x'.txt";

TEST(GioOpener, RefusesTextsThatAreNotAddressesAndRelativePaths) {
  GioOpener opener;
  auto url = opener.open_url("just some words");
  ASSERT_FALSE(url);
  EXPECT_EQ(url.error(), "not an address: just some words");
  auto file = opener.open_file("relative/file.txt");
  ASSERT_FALSE(file);
  EXPECT_NE(file.error().find("relative/file.txt"), std::string::npos);
}

// The default applications are read from the XDG folders once per process, so the opening runs
// in a child process of this test binary with folders of its own.
TEST(GioOpener, HandsAddressesAndFilesToTheDefaultApplicationAsOneArgument) {
  if (std::getenv("VELORIN_OPENER_FIFO")) GTEST_SKIP() << "this is the child";
  testing::TempDir dir;
  const fs::path apps = dir / "data" / "applications";
  fs::create_directories(apps);
  fs::create_directories(dir / "config");
  const fs::path fifo = dir / "opened";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const fs::path recorder = dir / "record";
  testing::write_file(recorder, "#!/bin/sh\nprintf '%s\\n' \"$1\" > '" + fifo.string() + "'\n");
  fs::permissions(recorder, fs::perms::owner_all);
  testing::write_file(apps / "velorin-test-opener.desktop",
                      "[Desktop Entry]\nType=Application\nName=Velorin test opener\nExec=" +
                          recorder.string() + " %u\nMimeType=text/plain;x-scheme-handler/https;\n");
  testing::write_file(dir / "config" / "mimeapps.list",
                      "[Default Applications]\ntext/plain=velorin-test-opener.desktop\n"
                      "x-scheme-handler/https=velorin-test-opener.desktop\n");
  const fs::path file = dir / kTrickyName;
  testing::write_file(file, "some text\n");

  std::vector<std::string> env = {
      "XDG_DATA_HOME=" + (dir / "data").string(),
      "XDG_CONFIG_HOME=" + (dir / "config").string(),
      "XDG_DATA_DIRS=/usr/share",
      "XDG_CONFIG_DIRS=" + (dir / "config").string(),
      "HOME=" + dir.path().string(),
      "PATH=/usr/bin:/bin",
      "VELORIN_OPENER_FIFO=" + fifo.string(),
      "VELORIN_OPENER_FILE=" + file.string(),
  };
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string self = fs::read_symlink("/proc/self/exe");
  std::string filter = "--gtest_filter=GioOpenerChild.*";
  char* argv[] = {self.data(), filter.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, dir.path().c_str());
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, self.c_str(), &actions, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child's checks failed";
  EXPECT_FALSE(fs::exists(dir / "PWNED"));
  EXPECT_FALSE(fs::exists(dir / "PWNED2"));
}

// Reads the argument the default application got. Opened for writing too, the FIFO never
// reports a hang-up before the writer comes, so poll waits for the data; its guard only turns a
// hang into a failure.
std::string read_opened(const char* fifo) {
  int fd = open(fifo, O_RDWR | O_NONBLOCK);
  std::string out;
  if (fd < 0) return out;
  while (out.find('\n') == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 10000) <= 0) break;
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof(buf));
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST(GioOpenerChild, OpensThroughTheDefaultApplication) {
  const char* fifo = std::getenv("VELORIN_OPENER_FIFO");
  const char* file = std::getenv("VELORIN_OPENER_FILE");
  if (!fifo || !file) GTEST_SKIP() << "runs as a child of the opener test";
  GioOpener opener;

  auto opened_file = opener.open_file(file);
  ASSERT_TRUE(opened_file) << opened_file.error();
  // GIO hands a local file over as its path (or as a file:// address); either way as one
  // argument, unchanged.
  std::string opened = read_opened(fifo);
  if (char* path = g_filename_from_uri(opened.c_str(), nullptr, nullptr)) {
    opened = path;
    g_free(path);
  }
  EXPECT_EQ(opened, file);

  const std::string url = "https://example.com/find?q=%24(id)&x=1;touch%20PWNED";
  ASSERT_TRUE(opener.open_url(url));
  EXPECT_EQ(read_opened(fifo), url);
}

}  // namespace
}  // namespace velorin
