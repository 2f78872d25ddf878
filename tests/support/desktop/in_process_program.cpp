/*
 * Runs the whole program inside the test process, on private user folders, and records the
 * commands its pages send. start() wraps the caller's hooks: one seeds data folder and keyring
 * when the platform opens, the other logs each command and its reply. The log is shared with the
 * reply callbacks and guarded by its mutex, so calls can be read or forgotten while answers are
 * still due. Destruction removes the stored credentials of a fresh run before closing the program.
 */
#include "support/desktop/in_process_program.h"

#include <glib.h>
#include <stdlib.h>

#include <system_error>
#include <thread>

#include "core/credentials.h"
#include "support/glib_loop.h"
#include "support/temp_dir.h"

namespace velorin::testing {

std::filesystem::path private_user_folders() {
  // The initializer runs once per process, so later starts get the same root and the variables are
  // set a single time.
  static const std::filesystem::path root = [] {
    // Kept for the life of the process: GLib holds on to these paths.
    static TempDir dir;
    static constexpr std::pair<const char*, const char*> kFolders[] = {
        {"XDG_CONFIG_HOME", "config"}, {"XDG_DATA_HOME", "data"},      {"XDG_CACHE_HOME", "cache"},
        {"XDG_STATE_HOME", "state"},   {"XDG_RUNTIME_DIR", "runtime"},
    };
    for (const auto& [name, folder] : kFolders) {
      const std::filesystem::path path = dir.path() / folder;
      std::filesystem::create_directories(path);
      std::filesystem::permissions(path, std::filesystem::perms::owner_all);
      setenv(name, path.c_str(), 1);
    }
    return dir.path();
  }();
  return root;
}

Result<std::unique_ptr<InProcessProgram>> InProcessProgram::start(InProcessOptions options) {
  const std::filesystem::path root = private_user_folders();
  // GLib remembers the folder from its first query, so setting the variables later has no effect
  // on it. A mismatch here means something asked GLib earlier, and going on would use the user's
  // real folders.
  if (std::filesystem::path(g_get_user_config_dir()) != root / "config")
    return fail(std::string("GLib read the per-user folders before they were made private"));

  std::unique_ptr<InProcessProgram> self(new InProcessProgram());
  self->fresh_ = options.fresh;
  std::string seeding_error;
  ProgramHooks hooks = std::move(options.hooks);

  auto caller_stage = std::move(hooks.on_stage);
  // The seeding uses locals of start() by reference, so PlatformOpen has to be reported before
  // start() returns. The caller's hook is captured by copy, and runs after the seeding so that it
  // finds the data in place.
  hooks.on_stage = [&, caller_stage](ProgramHooks::Stage stage, App& app) {
    if (stage == ProgramHooks::Stage::PlatformOpen) {
      // Every start begins from an empty data folder, with the settings and the key given.
      const auto data_dir = app.platform().paths.data_dir();
      if (!data_dir) {
        seeding_error = "no per-user data folder";
      } else {
        self->data_dir_ = *data_dir;
        std::error_code ignored;
        // Without `fresh` the folder survives from an earlier start, which lets a test restart the
        // program on its own data; given settings still overwrite the old ones.
        if (options.fresh) std::filesystem::remove_all(*data_dir, ignored);
        if (options.settings) {
          std::filesystem::create_directories(*data_dir, ignored);
          if (auto written = write_settings(*options.settings, *data_dir / "settings.json");
              !written)
            seeding_error = "the settings could not be written: " + written.error();
        }
        CredentialStore& credentials = app.platform().credentials;
        if (options.fresh) (void)credentials.remove(std::string(kApiKeyTarget));
        if (options.api_key) {
          if (auto stored = write_credential(credentials, kApiKeyTarget, *options.api_key); !stored)
            seeding_error = "the key could not be stored in the keyring: " + stored.error();
        }
      }
    }
    if (caller_stage) caller_stage(stage, app);
  };

  auto caller_watch = std::move(hooks.watch_command);
  hooks.watch_command = [recorder = self->recorder_, caller_watch](CommandCall& call) -> bool {
    size_t index = 0;
    {
      std::lock_guard lock(recorder->mutex);
      // Numbers calls across the whole run, not by their place in the list. With 3 forgotten and 2
      // listed, a new call gets 5 and its reply goes to entry 5 - 3 = 2.
      index = recorder->forgotten + recorder->calls.size();
      recorder->calls.push_back({call.label, call.name, std::nullopt});
    }
    // Wrapped before the caller's watcher sees the call, so a reply the watcher gives itself is
    // recorded as well.
    call.reply = [recorder, index, inner = std::move(call.reply)](CommandReply reply) {
      {
        std::lock_guard lock(recorder->mutex);
        // A call forgotten before its answer has no entry any more: after forget_calls() raises
        // the count to 6, the reply to number 5 is passed on but not recorded.
        if (index >= recorder->forgotten)
          recorder->calls[index - recorder->forgotten].reply = reply;
      }
      // Called outside the lock, so that the receiver may read calls() without a deadlock.
      if (inner) inner(std::move(reply));
    };
    return caller_watch && caller_watch(call);
  };

  auto opened = Program::open(options.config, options.args, std::move(hooks));
  if (!opened) {
    const ProgramEnd& end = opened.error();
    return fail(end.message.empty()
                    ? "the program ended at start-up with code " + std::to_string(end.exit_code)
                    : end.message);
  }
  self->program_ = std::move(opened.value());
  // Checked only once program_ is set, so that on failure the destructor of `self` shuts the
  // opened program down and cleans up.
  if (!seeding_error.empty()) return fail(seeding_error);
  return self;
}

// The credential store is reached through the App, so the keys go before program_ is reset. The
// last pump runs what the shutdown left queued on the main loop.
InProcessProgram::~InProcessProgram() {
  if (!program_) return;
  (void)wait_clipboard_free();
  if (fresh_) {
    CredentialStore& credentials = app().platform().credentials;
    (void)credentials.remove(std::string(kApiKeyTarget));
    (void)credentials.remove(std::string(kInstallIdTarget));
  }
  program_.reset();
  pump_pending();
}

std::vector<SeenCall> InProcessProgram::calls() const {
  std::lock_guard lock(recorder_->mutex);
  return recorder_->calls;
}

void InProcessProgram::forget_calls() {
  std::lock_guard lock(recorder_->mutex);
  // Must grow by the list's size before the clear, or replies still due would be matched to the
  // wrong entries.
  recorder_->forgotten += recorder_->calls.size();
  recorder_->calls.clear();
  recorder_->calls.shrink_to_fit();
}

// Gives the oldest match since the last forget_calls(), as a copy; its reply is empty while the
// answer is outstanding.
std::optional<SeenCall> InProcessProgram::called(const std::string& label,
                                                 const std::string& name) const {
  std::lock_guard lock(recorder_->mutex);
  for (const SeenCall& c : recorder_->calls)
    if (c.label == label && c.name == name) return c;
  return std::nullopt;
}

bool InProcessProgram::wait_clipboard_free(std::chrono::milliseconds limit) {
  App& a = app();
  const bool main_thread = a.platform().main_loop.on_main_thread();
  const auto end = std::chrono::steady_clock::now() + limit;
  // The flag is tested before the deadline, so a free clipboard gives true even with a limit of
  // zero.
  while (a.clipboard_busy().load()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    // On the main thread what the clipboard's holder posts there runs meanwhile.
    if (main_thread) pump_pending();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace velorin::testing
