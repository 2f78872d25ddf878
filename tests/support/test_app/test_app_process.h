#pragma once
// Starts the GTK test application (tests/support/test_app) and reads what it prints.
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace velorin::testing {

class TestAppProcess {
 public:
  // Starts the application showing `text`, all of it selected, in a window titled `title`;
  // `options` go on its command line before the text.
  explicit TestAppProcess(const std::string& text, const std::string& title = "velorin-test-app",
                          const std::vector<std::string>& options = {});
  ~TestAppProcess();  // ends the application (by its process id) and reaps it
  TestAppProcess(const TestAppProcess&) = delete;
  TestAppProcess& operator=(const TestAppProcess&) = delete;

  bool started() const { return pid_ > 0; }
  // Its process id, to stop and continue it as a busy program is.
  pid_t pid() const { return pid_; }
  // Waits (in real time, up to `limit`) for the field to have the focus.
  bool wait_ready(std::chrono::milliseconds limit = std::chrono::seconds(10));
  // The X window id it announced once ready.
  unsigned long window() const { return window_; }
  // The next text inserted into the field (a paste), up to `limit`.
  std::optional<std::string> next_insertion(std::chrono::milliseconds limit);
  // How many copies the field has made (each Ctrl+C it took), as far as it has told so far.
  int copies();

 private:
  std::optional<std::string> next_line(std::chrono::milliseconds limit);
  // Reads what the application printed, waiting up to `limit` for something when nothing is
  // pending; false once it ended.
  bool read_more(std::chrono::milliseconds limit);
  pid_t pid_ = -1;
  int copies_ = 0;
  int out_fd_ = -1;
  std::string partial_;  // what was read after the last whole line
  std::string pending_;  // whole lines not read yet
  unsigned long window_ = 0;
};

}  // namespace velorin::testing
