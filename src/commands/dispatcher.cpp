#include "commands/dispatcher.h"

#include <fmt/format.h>

#include <exception>

#include "base/executor.h"
#include "commands/app_commands.h"
#include "commands/browser_page.h"
#include "commands/key_commands.h"
#include "commands/link_commands.h"
#include "commands/menu_commands.h"
#include "commands/result_commands.h"
#include "commands/settings_commands.h"
#include "commands/update_commands.h"
#include "commands/window_close_commands.h"
#include "commands/window_commands.h"
#include "core/app.h"
#include "platform/platform.h"

namespace velorin {
namespace {

struct DebugRunArgs {
  Mode mode{};
  std::string text;
};

// A command kept for the developer's own checks; no page calls it, and it answers like a
// command that did its work.
Result<ordered_json> debug_run(App&, const CommandInput&, const DebugRunArgs&) {
  return ordered_json(nullptr);
}

CommandReply failure(std::string text) {
  CommandReply reply;
  reply.ok = false;
  reply.error = std::move(text);
  return reply;
}

// Reads the arguments in order, each once; the first that cannot be read is the reply, and
// the body does not run.
Result<ordered_json> read_and_run(App& app, const CommandEntry& entry, const CommandInput& call) {
  std::vector<ArgValue> values;
  values.reserve(entry.args.size());
  for (const ArgSpec& spec : entry.args) {
    Result<ArgValue> read = read_arg(call, spec);
    if (!read) return fail(read.error());
    values.push_back(std::move(read).value());
  }
  return entry.body(app, CommandInput{call.name, call.window, call.args, values});
}

// Runs the command. Nothing escapes: a body that throws is answered like one that failed, so
// the call is still answered once.
CommandReply run_command(App& app, const CommandEntry& entry, const CommandCall& call) {
  try {
    Result<ordered_json> result =
        read_and_run(app, entry, {call.name, window_by_label(call.label), call.args});
    if (!result) return failure(result.error());
    CommandReply reply;
    reply.value = std::move(result).value();
    return reply;
  } catch (const std::exception& e) {
    return failure(fmt::format("command {} failed: {}", call.name, e.what()));
  } catch (...) {
    return failure(fmt::format("command {} failed", call.name));
  }
}

void send(const std::function<void(CommandReply)>& reply, CommandReply value) {
  if (reply) reply(std::move(value));
}

const CommandEntry* find_command(std::span<const CommandEntry> table, std::string_view name) {
  // Exact bytes: a name that differs in case or by a blank is no command.
  for (const CommandEntry& candidate : table)
    if (candidate.name == name) return &candidate;
  return nullptr;
}

using A = ArgKind;

}  // namespace

std::span<const CommandEntry> command_table() {
  using enum CommandRuns;
  // Every argument is named here only: the bodies receive their record read.
  static const std::vector<CommandEntry> table = {
      command_with_args("rerun", OnExecutor, rerun,
                        arg<A::OptionalModeId>("mode", &RerunArgs::mode),
                        arg<A::RunOptionsRecord>("options", &RerunArgs::options)),
      command_with_args("cancel", OnMainThread, cancel,
                        arg<A::Unsigned>("runId", &CancelArgs::run_id)),
      command_with_args("copy_result", OnMainThread, copy_result,
                        arg<A::String>("text", &ResultTextArgs::text)),
      command_with_args("paste_result", OnExecutor, paste_result,
                        arg<A::String>("text", &ResultTextArgs::text)),
      {"close_window", OnMainThread, {}, close_window},
      command_with_args("open_url", OnMainThread, open_url, arg<A::String>("url", &UrlArgs::url)),
      command_with_args("open_settings", OnExecutor, open_settings,
                        arg<A::OptionalString>("tab", &OpenSettingsArgs::tab)),
      {"rate_app", OnExecutor, {}, rate_app},
      {"result_ready", OnMainThread, {}, result_ready},
      command_with_args("fit_height", OnMainThread, fit_height,
                        arg<A::Number>("height", &FitHeightArgs::height),
                        arg<A::OptionalBoolean>("center", &FitHeightArgs::center)),
      {"get_settings", OnMainThread, {}, get_settings},
      command_with_args("save_settings", OnMainThread, save_settings,
                        arg<A::SettingsRecord>("settings", &SaveSettingsArgs::settings)),
      {"list_modes", OnMainThread, {}, list_modes},
      {"list_models", OnExecutor, {}, list_models},
      // The keyring may take seconds to answer (a locked one, a slow service): off the main
      // thread, so the windows stay responsive meanwhile.
      {"has_api_key", OnBlockingPool, {}, has_api_key},
      {"key_hint", OnBlockingPool, {}, key_hint},
      command_with_args("set_api_key", OnExecutor, set_api_key,
                        arg<A::String>("key", &SetApiKeyArgs::key)),
      {"delete_api_key", OnBlockingPool, {}, delete_api_key},
      command_with_args("menu_pick", OnExecutor, menu_pick,
                        arg<A::ModeId>("mode", &MenuPickArgs::mode),
                        arg<A::OptionalBoolean>("useClipboard", &MenuPickArgs::use_clipboard),
                        arg<A::OptionalBoolean>("stopAsking", &MenuPickArgs::stop_asking)),
      {"finish_onboarding", OnMainThread, {}, finish_onboarding},
      {"app_version", OnMainThread, {}, app_version},
      command_with_args("open_in_browser", OnExecutor, open_in_browser,
                        arg<A::String>("html", &OpenInBrowserArgs::html)),
      {"update_state", OnMainThread, {}, update_state},
      {"check_update", OnExecutor, {}, check_update},
      {"install_update", OnExecutor, {}, install_update},
      {"start_snip", OnExecutor, {}, start_snip},
      command_with_args("menu_set_link", OnMainThread, menu_set_link,
                        arg<A::String>("url", &UrlArgs::url)),
      {"clipboard_link", OnMainThread, {}, clipboard_link},
      {"clipboard_gemini_key", OnMainThread, {}, clipboard_gemini_key},
      command_with_args("snip_done", OnMainThread, snip_done, arg<A::Number>("x", &SnipDoneArgs::x),
                        arg<A::Number>("y", &SnipDoneArgs::y),
                        arg<A::Number>("width", &SnipDoneArgs::width),
                        arg<A::Number>("height", &SnipDoneArgs::height),
                        arg<A::OptionalNumber>("dpr", &SnipDoneArgs::dpr),
                        arg<A::OptionalNumber>("screenX", &SnipDoneArgs::screen_x),
                        arg<A::OptionalNumber>("screenY", &SnipDoneArgs::screen_y),
                        arg<A::OptionalNumber>("screenWidth", &SnipDoneArgs::screen_width),
                        arg<A::OptionalNumber>("screenHeight", &SnipDoneArgs::screen_height)),
      {"menu_blurred_early", OnMainThread, {}, menu_blurred_early},
      command_with_args("debug_run", OnExecutor, debug_run,
                        arg<A::ModeId>("mode", &DebugRunArgs::mode),
                        arg<A::String>("text", &DebugRunArgs::text)),
  };
  return table;
}

bool invoke_handler(App& app, CommandCall& call) {
  return dispatch(app, call, command_table());
}

bool dispatch(App& app, CommandCall& call, std::span<const CommandEntry> table) {
  const CommandEntry* entry = find_command(table, call.name);
  if (!entry) return false;

  MainLoop& loop = app.platform().main_loop;
  if (entry->runs == CommandRuns::OnMainThread) {
    // Calls arrive on the main thread; one that does not is moved there, so the body and the
    // reply still run where the window port allows.
    auto run = [&app, entry, call = std::move(call)] {
      send(call.reply, run_command(app, *entry, call));
    };
    if (loop.on_main_thread())
      run();
    else
      loop.post(std::move(run));
    return true;
  }

  const std::function<void(CommandReply)> reply = call.reply;
  const std::string name(entry->name);
  Task task = [&app, entry, call = std::move(call)] {
    CommandReply value = run_command(app, *entry, call);
    app.platform().main_loop.post([reply = call.reply, value = std::move(value)]() mutable {
      send(reply, std::move(value));
    });
  };
  const bool started = entry->runs == CommandRuns::OnBlockingPool
                           ? app.executor().spawn_blocking(std::move(task))
                           : app.executor().spawn(std::move(task));
  if (!started) {
    // The task never started (the program is ending, or no thread could be made): answer
    // here, or the page would wait for ever.
    auto answer = [reply, text = fmt::format("command {} failed: no thread could take it", name)] {
      send(reply, failure(text));
    };
    if (loop.on_main_thread())
      answer();
    else
      loop.post(std::move(answer));
  }
  return true;
}

void handle_command(App& app, CommandCall call) {
  if (invoke_handler(app, call)) return;
  send(call.reply, failure(fmt::format("Command {} not found", call.name)));
}

}  // namespace velorin
