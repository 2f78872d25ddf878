#include "app/startup.h"

#include <algorithm>
#include <cstdio>

#include "app/tray.h"
#include "base/executor.h"
#include "commands/dispatcher.h"
#include "commands/update.h"
#include "core/app.h"
#include "core/app_state.h"
#include "core/appconfig/assets.h"
#include "core/appconfig/permissions.h"
#include "core/autostart.h"
#include "core/credentials.h"
#include "core/focus.h"
#include "core/hotkeys.h"
#include "core/prompts.h"
#include "core/result_pages.h"
#include "core/windows.h"
#include "pipeline/menu.h"
#include "pipeline/mode_hotkey.h"
#include "pipeline/snip.h"
#include "platform/platform.h"

namespace velorin {
namespace {

// Failures go to standard error and start-up goes on.
void report_hotkey_failures(const std::vector<HotkeyFailure>& failures) {
  if (failures.empty()) return;
  const std::string line = "hotkeys failed: " + format_hotkey_failures(failures) + "\n";
  std::fputs(line.c_str(), stderr);
}

}  // namespace

using namespace std::chrono_literals;

void connect_window_host(App& app, std::function<bool(CommandCall&)> watch) {
  PageChannel& pages = app.platform().pages;
  pages.set_request_handler(
      [&app](const AppRequest& request) { return serve_app_request(app.description(), request); });
  pages.set_command_handler([&app, watch = std::move(watch)](CommandCall call) {
    if (watch && watch(call)) return;
    // A page that calls while the program ends gets an answer, and nothing starts.
    if (app.stopping()) {
      if (!call.reply) return;
      CommandReply refused;
      refused.ok = false;
      refused.error = "the program is ending";
      call.reply(std::move(refused));
      return;
    }
    handle_command(app, std::move(call));
  });
  // A window that is not one of the program's own is left to the shell.
  pages.set_event_handler([&app](const std::string& label, WindowEvent& event) {
    if (const std::optional<WindowId> id = window_by_label(label)) on_window_event(app, *id, event);
  });
  // A text size changed on the desktop while the program runs leaves every page whole.
  follow_page_zoom(app);
  pages.set_builtin_guard(
      [&app](const std::string& label, const std::string& origin, const std::string& command) {
        return check_builtin_command(app.description(), label, origin, command);
      });
  app.platform().windows.set_default_icon(app.description().default_window_icon);
  app.platform().autostart.set_icon(app.description().default_window_icon);
}

Status<> setup_app(App& app) {
  Platform& platform = app.platform();

  // 1. The per-user data folder; writing the settings creates it.
  const std::optional<std::filesystem::path> data_dir = platform.paths.data_dir();
  if (!data_dir) return fail("the per-user data folder could not be resolved");
  const std::filesystem::path settings_path = *data_dir / "settings.json";

  // 2. Settings, always a normalised record.
  LoadedSettings loaded = load_settings(settings_path, platform.random);

  // 3. The shared HTTP client.
  std::shared_ptr<HttpClient> http_client = app.http_factory()(10s);
  if (!http_client) return fail("the HTTP client could not be built");

  // 4. The shared state. The install identifier is not read here but in step 8, once the state
  // is registered: the keyring may wait on an unlock prompt, and the tray and the hotkeys must
  // not wait for it.
  auto state = std::make_unique<AppState>(settings_path, http_client, std::move(loaded.settings));

  // 5. The cached prompt set, then the fetch that keeps it fresh.
  const std::filesystem::path prompts_path = *data_dir / "prompts.json";
  apply_cached_prompt_set(app.prompt_overrides(), prompts_path);
  start_prompt_fetch(app, http_client, prompts_path);

  // 6. Write the settings back, so a missing, moved-aside or repaired file is stored again in
  // the current form. A file that exists but could not be read is left alone: replacing it
  // with defaults would lose the user's settings.
  if (loaded.source != SettingsSource::Unreadable)
    (void)write_settings(settings_snapshot(*state), settings_path);

  // 7. From here on every thread can look the state up.
  app.register_state(std::move(state));

  // 8. The keyring's part of start-up, on a thread of its own: the install identifier, then
  // whether an onboarded user still has a key (onboarding opens when not).
  const bool onboarded = settings_snapshot(app.state()).onboarded;
  const bool keyring_started = app.spawn_thread([&app, onboarded] {
    reconcile_install_id(app.state(), app.platform().credentials);
    if (!onboarded) return;
    // A keyring that did not answer in time is not known to lack the key.
    const CredentialRead key = app.platform().credentials.read(std::string(kApiKeyTarget));
    const bool missing = key.status == CredentialRead::Status::Error
                             ? !key.timed_out
                             : !read_credential_value(key).has_value();
    if (missing)
      app.platform().main_loop.post([&app] { (void)show_window(app, WindowId::Onboarding); });
  });
  if (!keyring_started) return fail("the keyring thread could not be started");

  // 9. The tray; where no panel shows it, the user is told how to reach the program instead.
  if (auto tray = build_tray(app); !tray) return tray;
  tell_when_no_tray_host(app);

  // 10. The focus tracker, the update loop and the one-time clean-up.
  app.start_life_thread([&app](std::stop_token stop) { focus_tracker(app, stop); });
  app.executor().spawn([&app] { auto_update_loop(app); });
  app.start_life_thread([&app](std::stop_token) { cleanup_result_pages(app); });

  // 11. Hotkeys; failures go to standard error and start-up goes on.
  // A press that comes while the program ends, before its hotkeys are released, does nothing.
  app.set_hotkey_handlers(HotkeyHandlers{[](App& a) {
                                           if (!a.stopping()) on_menu_hotkey(a);
                                         },
                                         [](App& a) {
                                           if (!a.stopping()) begin_snip_off_the_loop(a);
                                         },
                                         [](App& a, Mode mode) {
                                           if (!a.stopping()) on_mode_hotkey(a, mode);
                                         }});
  // A combination another program holds may be the previous build's, still ending after an
  // update started this one: it is asked for again for a few seconds, on a task, so the loop
  // runs meanwhile.
  const std::vector<HotkeyFailure> failures = register_hotkeys(app);
  const bool asked_again =
      std::any_of(failures.begin(), failures.end(), held_elsewhere) && app.executor().spawn([&app] {
        report_hotkey_failures(register_hotkeys(app, HeldCombination::AskAgainBriefly));
      });
  if (!asked_again) report_hotkey_failures(failures);

  // 12. Start at login follows the setting.
  set_autostart(app, settings_snapshot(app.state()).start_with_windows);

  // 13. Onboarding until it is finished; a missing key is found by the keyring thread (step 8).
  if (!onboarded) (void)show_window(app, WindowId::Onboarding);

  // 14. The pop-up windows exist hidden, so a hotkey shows them at once.
  (void)ensure_window(app, WindowId::Result);
  (void)ensure_window(app, WindowId::Menu);
  (void)ensure_window(app, WindowId::Snip);
  return ok();
}

StartRequest start_request(const std::vector<std::string>& args) {
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--quit") return StartRequest::Quit;
    if (args[i] == "--settings") return StartRequest::Settings;
  }
  return StartRequest::Plain;
}

void on_second_instance(App& app, const std::vector<std::string>& args, const std::string&) {
  if (start_request(args) == StartRequest::Quit) {
    if (!app.stopping()) app.platform().main_loop.quit(0);
    return;
  }
  (void)show_window(app, WindowId::Settings);
}

}  // namespace velorin
