#pragma once
// The whole program on the build's platform, put together, handed over and taken apart in one
// place: the entry point, the in-process desktop tests and the benchmarks all start it here.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/config.h"
#include "base/executor.h"
#include "base/result.h"
#include "core/app.h"
#include "platform/platform_host.h"
#include "platform/windows.h"

namespace velorin {

// What a caller may change in the assembly; every hook is optional.
struct ProgramHooks {
  // Builds the shared HTTP client; the program's own (libcurl) when empty.
  HttpClientFactory http_factory;
  // Wraps the platform's ports before the App takes them (timed ports, for instance); the
  // platform is there for callers that wrap its real window host or reader. The wrappers must
  // outlive the Program.
  std::function<Platform(Platform, PlatformHost&)> wrap_ports;
  // Wraps the runtime the App hands its tasks to (to count them, for instance); the wrapper
  // must outlive the Program. The Program still ends the runtime it wraps.
  std::function<Executor&(Executor&)> wrap_executor;
  // Sees every command call of a page before it is dispatched; may wrap its reply, or answer
  // the call itself and return true, and then it is not dispatched.
  std::function<bool(CommandCall&)> watch_command;
  // Told as start-up passes its stages, on the main thread: the App exists (before the
  // single-instance hand-over), the description is built, the window host has the program's
  // handlers (a caller may replace one here), setup_app is done.
  enum class Stage { PlatformOpen, Described, HostConnected, SetUp };
  std::function<void(Stage, App&)> on_stage;
  // The executable started as the clipboard's keeper when the program ends owning the clipboard
  // and no clipboard manager takes the content (platform/clipboard_keeper.h): a build of this
  // program. The entry point names its own; empty (none) for a test or a benchmark that runs the
  // program in a process whose executable is not the program.
  std::filesystem::path clipboard_keeper;
};

// Why open() did not give a program: the process ends with this code, after writing the
// message (when there is one) to standard error.
struct ProgramEnd {
  int exit_code = 1;
  std::string message;
};

class Program {
 public:
  // Start-up as the entry point runs it, on the main thread: the desktop, the single-instance
  // hand-over (a second start ends here with code 0), the build-time description, the window
  // host's handlers and setup_app.
  static Result<std::unique_ptr<Program>, ProgramEnd> open(const Config& config,
                                                           std::vector<std::string> args,
                                                           ProgramHooks hooks = {});
  // The stop sequence (stop_program), then the executor, the App and the platform, in that
  // order. Main thread.
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // The event loop until Quit; returns its code.
  int run();

  App& app() { return *app_; }
  PlatformHost& platform() { return *platform_; }
  const Config& config() const { return config_; }

 private:
  Program(const Config& config, std::unique_ptr<PlatformHost> platform, ProgramHooks hooks);

  const Config config_;  // the App holds a reference to it
  ProgramHooks hooks_;
  std::unique_ptr<PlatformHost> platform_;
  std::optional<Platform> ports_;  // the App holds a reference to them
  std::unique_ptr<ThreadExecutor> executor_;
  std::unique_ptr<App> app_;
};

}  // namespace velorin
