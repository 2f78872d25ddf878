/*
 * Runs the test application as a child process and turns its standard output, read through a pipe,
 * into answers for a test. Bytes go from the pipe into partial_, and whole lines move on to
 * pending_, except copy reports, which only raise a counter. The waiting methods take lines from
 * pending_ in order and drop those of another kind, so wait_ready has to come before
 * next_insertion, which would discard the ready line.
 */
#include "support/test_app/test_app_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <vector>

extern char** environ;

namespace velorin::testing {

TestAppProcess::TestAppProcess(const std::string& text, const std::string& title,
                               const std::vector<std::string>& options) {
  const std::string program = VELORIN_BINARY_DIR "/tests/support/test_app/velorin_test_app";
  int fds[2];
  // Both ends close on exec; the duplicate made on standard output does not, so the child holds
  // just that one.
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  std::vector<std::string> args = {program, "--title", title};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back(text);
  std::vector<char*> argv;
  // These pointers refer into the strings of args, which must not change until the spawn is done.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0) pid_ = pid;
  posix_spawn_file_actions_destroy(&actions);
  // While the parent held this end, read would never report end of file after the child exits.
  close(fds[1]);
  out_fd_ = fds[0];
}

TestAppProcess::~TestAppProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  if (out_fd_ >= 0) close(out_fd_);
}

bool TestAppProcess::read_more(std::chrono::milliseconds limit) {
  if (out_fd_ < 0) return false;
  pollfd fd{out_fd_, POLLIN, 0};
  // A timeout also returns true, so callers must keep their own deadline.
  if (poll(&fd, 1, static_cast<int>(limit.count())) <= 0) return true;
  char buffer[4096];
  const ssize_t n = read(out_fd_, buffer, sizeof buffer);
  if (n <= 0) return false;  // the application ended
  partial_.append(buffer, static_cast<size_t>(n));
  // Copies are counted as they come; every other line waits in pending_ for its reader.
  for (size_t end; (end = partial_.find('\n')) != std::string::npos;) {
    // The newline stays on the line: "ready 7\ncop" moves "ready 7\n" to pending_ and leaves "cop"
    // in partial_.
    const std::string line = partial_.substr(0, end + 1);
    partial_.erase(0, end + 1);
    if (line == "copied\n")
      ++copies_;
    else
      pending_ += line;
  }
  return true;
}

int TestAppProcess::copies() {
  // Polling first ends the loop once the pipe is empty, since read_more returns true then too.
  pollfd fd{out_fd_, POLLIN, 0};
  while (out_fd_ >= 0 && poll(&fd, 1, 0) > 0 && read_more(std::chrono::milliseconds(0))) {
  }
  return copies_;
}

std::optional<std::string> TestAppProcess::next_line(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (size_t end = pending_.find('\n'); end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Less than a millisecond left rounds down to zero and counts as expired.
    if (left.count() <= 0 || !read_more(left)) return {};
  }
}

bool TestAppProcess::wait_ready(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    std::optional<std::string> line =
        next_line(std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now()));
    if (!line) return false;
    if (line->rfind("ready ", 0) == 0) {
      window_ = std::stoul(line->substr(6));
      return true;
    }
  }
  return false;
}

std::optional<std::string> TestAppProcess::next_insertion(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    std::optional<std::string> line =
        next_line(std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now()));
    if (!line) return {};
    if (line->rfind("inserted ", 0) == 0) {
      // Malformed JSON gives a discarded value instead of an exception, fails is_string, and the
      // wait goes on.
      const auto parsed = nlohmann::json::parse(line->substr(9), nullptr, false);
      if (parsed.is_string()) return parsed.get<std::string>();
    }
  }
  return {};
}

}  // namespace velorin::testing
