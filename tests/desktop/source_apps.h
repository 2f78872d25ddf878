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

// Runs xdotool with `args`, as the user's hands on keyboard and mouse.
inline void xdotool(const std::string& args) {
  ASSERT_EQ(std::system(("xdotool " + args).c_str()), 0) << args;
}

// A one-page PDF of 400 x 100 points with `line` in Helvetica, 24 points high, 40 up from the
// bottom.
inline std::string one_line_pdf(const std::string& line) {
  const std::string content = "BT /F1 24 Tf 20 40 Td (" + line + ") Tj ET";
  const std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 100] /Contents 4 0 R "
      "/Resources << /Font << /F1 5 0 R >> >> >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
  };
  std::string pdf = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t offset : offsets) {
    char entry[32];
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
    pdf += entry;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
         " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

// A suite whose source is a real program brought to the front, its hotkeys pressed as the user
// presses them.
class FrontProgramSuite : public SourceAppSuite {
 protected:
  void bring_to_front(unsigned long window) {
    Foreground& foreground = app_->platform().foreground;
    ASSERT_TRUE(pump_until([&] {
      if (foreground.current() == window) return true;
      xdotool("windowactivate " + std::to_string(window));
      return pump_until([&] { return foreground.current() == window; }, std::chrono::seconds(1));
    })) << "the window is not in front";
  }

  // Presses `keys` (the summary's hotkey by default) and returns the events of the run it showed.
  json press_hotkey(const std::string& keys = "ctrl+shift+1") {
    EXPECT_EQ(page("window.__seen = []; return true;"), true);
    xdotool("key " + keys);
    EXPECT_TRUE(page_until(R"(window.__seen.some(([name]) => name === "run:done" ||
                                                          name === "run:error"))"))
        << "the hotkey showed nothing";
    return page("return window.__seen;");
  }

  // Drags the mouse over `window` from one point to another with `button` held, at a hand's
  // pace (Motif's xpdf misses a drag made at once), until the highlighted text (PRIMARY) is
  // `wanted`.
  void select_by_dragging(unsigned long window, std::pair<int, int> from, std::pair<int, int> to,
                          int button, const std::string& wanted) {
    const std::string b = std::to_string(button);
    std::string drag;
    for (int step = 0; step <= 4; ++step) {
      const int x = from.first + (to.first - from.first) * step / 4;
      const int y = from.second + (to.second - from.second) * step / 4;
      drag += "mousemove --window " + std::to_string(window) + " " + std::to_string(x) + " " +
              std::to_string(y) + (step == 0 ? " mousedown " + b : "") + " sleep 0.05 ";
    }
    drag += "mouseup " + b;
    std::optional<std::string> selected;
    ASSERT_TRUE(pump_until([&] {
      xdotool(drag);
      return pump_until([&] { return (selected = clipboard_->read_selection_text()) == wanted; },
                        std::chrono::seconds(2));
    })) << "the text was never selected: "
        << ::testing::PrintToString(selected)
        << (save_screenshot("source-not-selected") ? "" : " (no screenshot)");
  }
};

}  // namespace velorin::e2e
