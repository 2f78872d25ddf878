#include "commands/settings_commands.h"

#include "core/app.h"
#include "core/app_state.h"
#include "core/autostart.h"
#include "core/hotkeys.h"
#include "platform/platform.h"

namespace velorin {

Result<ordered_json> get_settings(App& app, const CommandInput&) {
  // The same form as "settings.json": one writer decides the keys, their order and how a
  // missing hotkey is written.
  ordered_json record =
      ordered_json::parse(write_settings_json(settings_snapshot(app.state())), nullptr, false);
  if (record.is_discarded()) return fail("the settings could not be written as JSON");
  return record;
}

Result<ordered_json> save_settings(App& app, const CommandInput&, const SaveSettingsArgs& args) {
  Settings next = args.settings;

  AppState& state = app.state();
  // A file that could not be read at start-up stays as it is; saving would lose it, so the
  // view hears why nothing was saved.
  if (auto writable = settings_file_writable(state.settings_path); !writable)
    return fail(writable.error());
  bool theme_changed = false;
  {
    // Held across the write, so a counter another thread raises meanwhile is not lost.
    auto stored = state.settings.lock();
    next.install_id = stored->install_id;
    next.generations = stored->generations;
    next.saved_seconds = stored->saved_seconds;
    next.saved_synced = stored->saved_synced;
    next.saved_anon_synced = stored->saved_anon_synced;
    next.coffee_shown = stored->coffee_shown;
    next.rate_asked = stored->rate_asked;
    next.rated = stored->rated;
    next.onboarded = next.onboarded || stored->onboarded;
    next.suggest_v2 = true;
    // A save the disk refused is no save: the view shows why, and the program goes on with the
    // record the file still holds.
    if (auto written = write_settings(next, state.settings_path); !written)
      return fail("The settings could not be saved: " + written.error());
    theme_changed = stored->theme != next.theme;
    *stored = next;
  }
  // Windows that stay open (the hidden result and menu windows) take a new theme at once.
  if (theme_changed)
    app.platform().pages.emit_all("settings:theme", ordered_json(theme_id(next.theme)));
  set_autostart(app, next.start_with_windows);

  ordered_json reply = ordered_json::array();
  for (const HotkeyFailure& failure : register_hotkeys(app))
    reply.push_back(ordered_json::array({failure.hotkey, failure.message}));
  return reply;
}

}  // namespace velorin
