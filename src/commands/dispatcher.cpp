#include "commands/dispatcher.h"

#include <fmt/format.h>

#include <exception>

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

namespace velorin {
namespace {

// A command kept for the developer's own checks; no page calls it, and it answers like a
// command that did its work.
Result<ordered_json> debug_run(App&, const CommandInput&) {
  return ordered_json(nullptr);
}

CommandReply failure(std::string text) {
  CommandReply reply;
  reply.ok = false;
  reply.error = std::move(text);
  return reply;
}

// Reads the arguments in order and runs the body. Nothing escapes: a body that throws is
// answered like one that failed, so the call is still answered once.
CommandReply run_command(App& app, const CommandEntry& entry, const CommandCall& call) {
  const CommandInput in{call.name, call.label, call.args};
  try {
    for (const ArgSpec& spec : entry.args) {
      Status<> read = check_arg(in, spec);
      if (!read) return failure(read.error());
    }
    Result<ordered_json> result = entry.body(app, in);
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

using A = ArgKind;
constexpr bool kOnBlockingPool = true;

}  // namespace

std::span<const CommandEntry> command_table() {
  static const std::vector<CommandEntry> table = {
      {"rerun", true, {{"mode", A::OptionalModeId}, {"options", A::RunOptionsRecord}}, rerun},
      {"cancel", false, {{"runId", A::Unsigned}}, cancel},
      {"copy_result", false, {{"text", A::String}}, copy_result},
      {"paste_result", true, {{"text", A::String}}, paste_result},
      {"close_window", false, {}, close_window},
      {"open_url", false, {{"url", A::String}}, open_url},
      {"open_settings", true, {{"tab", A::OptionalString}}, open_settings},
      {"rate_app", true, {}, rate_app},
      {"result_ready", false, {}, result_ready},
      {"fit_height", false, {{"height", A::Number}, {"center", A::OptionalBoolean}}, fit_height},
      {"get_settings", false, {}, get_settings},
      {"save_settings", false, {{"settings", A::SettingsRecord}}, save_settings},
      {"list_modes", false, {}, list_modes},
      {"list_models", true, {}, list_models},
      // The keyring may take seconds to answer (a locked one, a slow service): off the main
      // thread, so the windows stay responsive meanwhile.
      {"has_api_key", true, {}, has_api_key, kOnBlockingPool},
      {"key_hint", true, {}, key_hint, kOnBlockingPool},
      {"set_api_key", true, {{"key", A::String}}, set_api_key},
      {"delete_api_key", true, {}, delete_api_key, kOnBlockingPool},
      {"menu_pick",
       true,
       {{"mode", A::ModeId},
        {"useClipboard", A::OptionalBoolean},
        {"stopAsking", A::OptionalBoolean}},
       menu_pick},
      {"finish_onboarding", false, {}, finish_onboarding},
      {"app_version", false, {}, app_version},
      {"open_in_browser", true, {{"html", A::String}}, open_in_browser},
      {"update_state", false, {}, update_state},
      {"check_update", true, {}, check_update},
      {"install_update", true, {}, install_update},
      {"start_snip", true, {}, start_snip},
      {"menu_set_link", false, {{"url", A::String}}, menu_set_link},
      {"clipboard_link", false, {}, clipboard_link},
      {"clipboard_gemini_key", false, {}, clipboard_gemini_key},
      {"snip_done",
       false,
       {{"x", A::Number},
        {"y", A::Number},
        {"width", A::Number},
        {"height", A::Number},
        {"dpr", A::OptionalNumber}},
       snip_done},
      {"menu_blurred_early", false, {}, menu_blurred_early},
      {"debug_run", true, {{"mode", A::ModeId}, {"text", A::String}}, debug_run},
  };
  return table;
}

bool invoke_handler(App& app, CommandCall& call) {
  return dispatch(app, call, command_table());
}

bool dispatch(App& app, CommandCall& call, std::span<const CommandEntry> table) {
  // Exact bytes: a name that differs in case or by a blank is no command.
  const CommandEntry* entry = nullptr;
  for (const CommandEntry& candidate : table)
    if (candidate.name == call.name) {
      entry = &candidate;
      break;
    }
  if (!entry) return false;

  MainLoop& loop = app.platform().main_loop;
  if (!entry->async) {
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
  try {
    Task task = [&app, entry, call = std::move(call)] {
      CommandReply value = run_command(app, *entry, call);
      app.platform().main_loop.post([reply = call.reply, value = std::move(value)]() mutable {
        send(reply, std::move(value));
      });
    };
    if (entry->blocking)
      app.executor().spawn_blocking(std::move(task));
    else
      app.executor().spawn(std::move(task));
  } catch (const std::exception& e) {
    // The task never started: answer here, or the page would wait for ever.
    auto answer = [reply, text = fmt::format("command {} failed: {}", entry->name, e.what())] {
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
