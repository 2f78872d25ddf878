#include "core/focus.h"

#include "core/app.h"
#include "core/app_state.h"
#include "platform/foreground_changes.h"
#include "platform/platform.h"

namespace velorin {
namespace {

void remember_if_foreign(App& app, NativeWindow window) {
  Foreground& foreground = app.platform().foreground;
  if (window == 0) return;
  // A window that names no process cannot be one of ours: every window of this program does.
  const auto process = foreground.process_of(window);
  if (process && process->ours) return;
  if (foreground.is_shell_window(window)) return;
  app.state().last_foreign_window.store(window);
}

// Where the port cannot tell of changes, the tracker looks every period.
bool wait_for_change(App& app, std::stop_token stop) {
  Platform& platform = app.platform();
  if (auto* changes = dynamic_cast<ForegroundChanges*>(&platform.foreground))
    return changes->wait_for_change(platform.clock, kFocusTrackPeriod, stop);
  return platform.clock.sleep_for(kFocusTrackPeriod, stop);
}

}  // namespace

void focus_tracker(App& app, std::stop_token stop) {
  Foreground& foreground = app.platform().foreground;
  // The window's process and type are looked up once per change, not at every look.
  std::optional<NativeWindow> seen;
  do {
    const NativeWindow window = foreground.current();
    if (window == seen) continue;
    seen = window;
    remember_if_foreign(app, window);
  } while (wait_for_change(app, stop));
}

bool is_shell_window(App& app, NativeWindow window) {
  return window != 0 && app.platform().foreground.is_shell_window(window);
}

void force_foreground(App& app, NativeWindow window) {
  if (window == 0) return;
  // The port restores a minimised window, raises it and activates it in one go.
  (void)app.platform().foreground.activate(window);
}

void focus_window(App& app, WindowId id) {
  const std::string label(velorin::label(id));
  WindowControl& windows = app.platform().windows;
  (void)windows.show(label);
  if (auto handle = windows.native_handle(label); handle && *handle != 0) {
    force_foreground(app, *handle);
    (void)windows.set_always_on_top(label, true);
  }
  (void)windows.focus(label);
}

void activate_window(App& app, NativeWindow window) {
  if (window == 0) return;
  Foreground& foreground = app.platform().foreground;
  if (foreground.is_minimized(window)) return;
  (void)foreground.activate(window);
}

}  // namespace velorin
