#pragma once
// The command surface of the pages: every call is matched by its exact name, its arguments are
// read and checked before anything runs, and it gets exactly one reply on the main thread.
// Synchronous commands run on the main thread inside the dispatcher; asynchronous ones run as
// tasks on the runtime (or on its blocking pool) and post their reply back.
#include <span>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "commands/args.h"
#include "platform/windows.h"

namespace velorin {

class App;

// A command's body: runs after its arguments were checked, returns the reply value or the
// error text the page receives.
using CommandBody = Result<ordered_json> (*)(App& app, const CommandInput& in);

struct CommandEntry {
  std::string_view name;
  bool async;
  std::vector<ArgSpec> args;  // read in this order; the first that fails is the reply
  CommandBody body;
  // An asynchronous command that waits on a system service rather than the network (the
  // keyring can take seconds to answer): it runs on the runtime's blocking pool.
  bool blocking = false;
};

// The program's 32 commands.
std::span<const CommandEntry> command_table();

// Takes the call when its name is a command: true, and the call is answered now (synchronous)
// or later (asynchronous). False leaves the call untouched for the shell to refuse.
bool invoke_handler(App& app, CommandCall& call);

// The same over any table whose entries outlive the calls (tests hand in their own).
bool dispatch(App& app, CommandCall& call, std::span<const CommandEntry> table);

// What start-up registers as the window host's command handler: invoke_handler, and the
// refusal "Command <name> not found" for every other name. Main thread.
void handle_command(App& app, CommandCall call);

}  // namespace velorin
