/*
 * Answers two commands about the program itself: one returns the version text, the other stores
 * the rated flag first and only then, on a packaged install, asks the store for its rating dialog.
 */
#include "commands/app_commands.h"

#include "commands/update.h"
#include "core/app.h"
#include "core/app_state.h"
#include "core/settings_state.h"
#include "core/windows.h"
#include "platform/platform.h"

namespace velorin {

Result<ordered_json> app_version(App& app, const CommandInput&) {
  return ordered_json(app.description().identity.version);
}

Result<ordered_json> rate_app(App& app, const CommandInput&) {
  AppState& state = app.state();
  // The flag stays set in memory even when the file cannot be written.
  (void)change_settings(state, [](Settings& settings) { settings.rated = true; });
  if (!is_packaged(app)) return ordered_json(nullptr);
  const NativeWindow owner = owner_window_handle(app, WindowId::Result);
  // A failed request is returned as an error, yet the flag set above stays set.
  if (auto rated = app.platform().app_store.request_rating(owner); !rated)
    return fail(rated.error());
  return ordered_json(nullptr);
}

}  // namespace velorin
