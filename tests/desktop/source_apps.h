#pragma once
// What the tests of real applications as sources share: a program of the desktop (a terminal,
// Emacs, a viewer) started in a process group of its own and ended with it, its window found by
// its title; and the program's keyboard, counting every chord the program sent.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "core/settings.h"
#include "platform/keyboard.h"
#include "platform/platform.h"

// Last: it brings Xlib's macros.
#include "desktop/in_process_suite.h"

extern char** environ;

namespace velorin::e2e {

class DesktopProgram {
 public:
  // Found on the PATH; what it prints goes nowhere.
  explicit DesktopProgram(std::vector<std::string> args) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ) == 0) pid_ = pid;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
  }
  ~DesktopProgram() {
    if (pid_ <= 0) return;
    kill(-pid_, SIGCONT);
    kill(-pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  DesktopProgram(const DesktopProgram&) = delete;
  DesktopProgram& operator=(const DesktopProgram&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // The first visible window that `xdotool search` finds with `what` ("--name '^title$'",
  // "--class '^MuPDF$'"), once it shows; 0 after `limit`.
  static unsigned long find_window(const std::string& what,
                                   std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    const std::string command = "xdotool search --onlyvisible " + what + " 2>/dev/null";
    while (std::chrono::steady_clock::now() < end) {
      unsigned long window = 0;
      if (FILE* out = popen(command.c_str(), "r")) {
        if (std::fscanf(out, "%lu", &window) != 1) window = 0;
        pclose(out);
      }
      if (window != 0) return window;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return 0;
  }

 private:
  pid_t pid_ = -1;
};

// The program's keyboard, counting what it sent.
class ChordCounter final : public Keyboard {
 public:
  explicit ChordCounter(Keyboard& real) : real_(real) {}
  Result<KeyTime> send_chord(Chord chord) override {
    (chord == Chord::CtrlC ? copies_ : pastes_).fetch_add(1);
    return real_.send_chord(chord);
  }
  ModifierState modifiers() override { return real_.modifiers(); }
  int copy_chords() const { return copies_.load(); }
  int paste_chords() const { return pastes_.load(); }

 private:
  Keyboard& real_;
  std::atomic<int> copies_{0};
  std::atomic<int> pastes_{0};
};

// A suite whose program takes its selection from a real application, its keyboard counting
// what it sends.
class SourceAppSuite : public ClipboardSuite {
 protected:
  void start_counting_chords(Settings settings, std::string api_key) {
    testing::InProcessOptions options{.config = loopback_config(),
                                      .settings = std::move(settings),
                                      .api_key = std::move(api_key)};
    options.hooks.wrap_ports = [this](Platform p, PlatformHost&) {
      keyboard_ = std::make_unique<ChordCounter>(p.keyboard);
      return replace_ports(p, {.keyboard = keyboard_.get()});
    };
    ASSERT_NO_FATAL_FAILURE(start_program(std::move(options)));
    ASSERT_NO_FATAL_FAILURE(record_run_events());
  }

  std::unique_ptr<ChordCounter> keyboard_;  // outlives the program, which the suite ends
};

}  // namespace velorin::e2e
