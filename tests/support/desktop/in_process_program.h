#pragma once
// The whole program in the test's (or the benchmark's) own process, on the real desktop, put
// together by Program as the entry point does: the caller gives the fakes' addresses, the
// settings file and the stored key, and sees every command call a page makes. The per-user
// folders of the process are always private (see private_user_folders), so nothing of the
// user's own is read or written.
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/program.h"
#include "base/config.h"
#include "base/result.h"
#include "core/settings.h"
#include "support/replace_ports.h"

namespace velorin::testing {

// Points the per-user folders of the process (configuration, data, cache, state, runtime) into
// one private temporary folder and returns it; later calls return the same folder. GLib reads
// them once, on first use (GTK's start already does), so this must come before GTK starts:
// every in-process program calls it, and the desktop tests' environment calls it first thing.
std::filesystem::path private_user_folders();

// What a page was answered when it called a command.
struct SeenCall {
  std::string label;
  std::string name;
  std::optional<CommandReply> reply;
};

struct InProcessOptions {
  Config config = build_config();
  std::vector<std::string> args = {"velorin"};
  // A fresh start: the data folder is emptied and a stored key removed before start-up, and
  // the key and the install identifier are removed from the keyring at the end. Without it a
  // start finds what an earlier one left (a restart).
  bool fresh = true;
  // Written as "settings.json" before start-up.
  std::optional<Settings> settings = std::nullopt;
  // Stored in the keyring before start-up.
  std::optional<std::string> api_key = std::nullopt;
  // Hooks of the caller's own (timed ports, a client factory); the command recorder and the
  // seeding above are added to them.
  ProgramHooks hooks = {};
};

class InProcessProgram {
 public:
  // Start-up on the main thread, returned once setup_app is done.
  static Result<std::unique_ptr<InProcessProgram>> start(InProcessOptions options);
  // Waits (serving the main loop) for a capture, paste or restore still at work, after a fresh
  // start removes the key and the install identifier from the keyring, then ends the program.
  ~InProcessProgram();

  Program& program() { return *program_; }
  App& app() { return program_->app(); }
  PlatformHost& platform() { return program_->platform(); }
  const std::filesystem::path& data_dir() const { return data_dir_; }

  // The command calls so far, in order, each with its reply once it was given.
  std::vector<SeenCall> calls() const;
  std::optional<SeenCall> called(const std::string& label, const std::string& name) const;
  // Drops the calls recorded so far (a long benchmark keeps no history of them); a reply to one
  // of them is no longer recorded.
  void forget_calls();

  // Serves the main loop until no capture, paste-back or read holds the clipboard.
  bool wait_clipboard_free(std::chrono::milliseconds limit = std::chrono::seconds(30));

 private:
  InProcessProgram() = default;
  struct Recorder {
    mutable std::mutex mutex;
    std::vector<SeenCall> calls;
    size_t forgotten = 0;  // calls dropped before calls[0]
  };
  std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
  std::filesystem::path data_dir_;
  bool fresh_ = true;
  std::unique_ptr<Program> program_;
};

}  // namespace velorin::testing
