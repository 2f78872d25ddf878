// A page's message as the desktop bridge receives it, read by the bridge and handed to the
// dispatcher on the fake platform. Every command's arguments are read as the program reads
// them; the bodies are left out (they act on the desktop), so only the readers and the
// dispatcher run.
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "commands/dispatcher.h"
#include "core/app.h"
#include "core/app_state.h"
#include "fuzz_input.h"
#include "platform/fake/executor.h"
#include "platform/fake/platform.h"
#include "platform/linux/page_protocol.h"
#include "platform/platform.h"

namespace {

using namespace velorin;

Result<ordered_json> no_body(App&, const CommandInput&) {
  return ordered_json(nullptr);
}

struct World {
  World()
      : root(make_root()), platform(root), ports(platform.ports()), app(ports, config, tasks, {}) {
    config.version = "0.6.18";
    app.register_state(std::make_unique<AppState>(root / "settings.json", nullptr, Settings{}));
    for (const CommandEntry& entry : command_table())
      table.push_back(CommandEntry{entry.name, entry.runs, entry.args, no_body});
  }
  static std::filesystem::path make_root() {
    std::string dir = (std::filesystem::temp_directory_path() / "velorin-fuzz-XXXXXX").string();
    if (!mkdtemp(dir.data())) std::abort();
    return dir;
  }
  std::filesystem::path root;
  fake::FakePlatform platform;
  Platform ports;  // the App holds it by reference
  fake::ManualExecutor tasks;
  Config config;
  App app;
  std::vector<CommandEntry> table;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World* world = new World;  // kept for the process: the App's threads outlive a run
  auto message = linux_desktop::parse_page_message(fuzz::as_text(data, size));
  if (!message || message->kind != linux_desktop::PageMessage::Kind::Invoke) return 0;
  size_t replies = 0;
  CommandCall call{"result", message->name, std::move(message->args), [&](CommandReply reply) {
                     ++replies;
                     (void)linux_desktop::reply_envelope(reply);
                   }};
  const bool taken = dispatch(world->app, call, world->table);
  while (world->tasks.run_all() + world->platform.main_loop.run_pending() > 0) {
  }
  // A command is answered exactly once; a name that is none is left to the shell.
  if (taken != (replies == 1) || replies > 1) __builtin_trap();
  return 0;
}
