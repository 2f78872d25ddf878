#pragma once
// The command surface of the pages: every call is matched by its exact name, its arguments are
// read and checked before anything runs, and it gets exactly one reply on the main thread.
// Synchronous commands run on the main thread inside the dispatcher; asynchronous ones run as
// tasks on the runtime (or on its blocking pool) and post their reply back.
#include <fmt/format.h>

#include <functional>
#include <span>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "commands/args.h"
#include "platform/windows.h"

namespace velorin {

class App;

// A command's body: runs after its arguments were read (into `in.values`), returns the reply
// value or the error text the page receives.
using CommandBody = std::function<Result<ordered_json>(App& app, const CommandInput& in)>;

// Where a command's body runs.
enum class CommandRuns {
  OnMainThread,  // synchronous: inside the dispatcher
  OnExecutor,    // asynchronous: a task on the runtime
  // Asynchronous, for a command that waits on a system service rather than the network (the
  // keyring can take seconds to answer): the runtime's blocking pool.
  OnBlockingPool,
};

struct CommandEntry {
  std::string_view name;
  CommandRuns runs;
  std::vector<ArgSpec> args;  // read in this order; the first that fails is the reply
  CommandBody body;
};

// One argument of a command with a record of arguments: its key, its kind and the record's
// member it is read into.
template <class Record, class T>
struct ArgField {
  std::string_view key;
  ArgKind kind;
  T Record::*member;
};

template <ArgKind K, class Record, class T>
constexpr ArgField<Record, T> arg(std::string_view key, T Record::*member) {
  static_assert(std::is_same_v<T, typename ArgType<K>::type>,
                "the member's type is not what the argument's kind reads to");
  return {key, K, member};
}

// A table entry whose body receives its arguments as one record, read in the order given.
template <class Record, class... T>
CommandEntry command_with_args(
    std::string_view name, CommandRuns runs,
    std::type_identity_t<Result<ordered_json> (*)(App&, const CommandInput&, const Record&)> body,
    ArgField<Record, T>... fields) {
  CommandEntry entry{name, runs, {ArgSpec{fields.key, fields.kind}...}, nullptr};
  entry.body = [body, members = std::make_tuple(fields.member...)](
                   App& app, const CommandInput& in) -> Result<ordered_json> {
    if (in.values.size() != sizeof...(T))
      return fail(fmt::format("command {} ran without its arguments read", in.name));
    Record record{};
    size_t i = 0;
    std::apply(
        [&](auto... member) {
          ((record.*member =
                std::get<std::remove_cvref_t<decltype(record.*member)>>(in.values[i++])),
           ...);
        },
        members);
    return body(app, in, record);
  };
  return entry;
}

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
