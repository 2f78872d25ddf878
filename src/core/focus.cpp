#include "core/focus.h"

namespace velorin {
namespace {

void track_once(App& app) {
  Foreground& foreground = app.platform().foreground;
  const NativeWindow window = foreground.current();
  if (window == 0) return;
  // A window that names no process cannot be one of ours: every window of this program does.
  const auto process = foreground.process_of(window);
  if (process && process->ours) return;
  if (foreground.is_shell_window(window)) return;
  app.state().last_foreign_window.store(window);
}

}  // namespace

void focus_tracker(App& app, std::stop_token stop) {
  do {
    track_once(app);
  } while (app.platform().clock.sleep_for(kFocusTrackPeriod, stop));
}

bool is_shell_window(App& app, NativeWindow window) {
  return window != 0 && app.platform().foreground.is_shell_window(window);
}

void force_foreground(App& app, NativeWindow window) {
  if (window == 0) return;
  // The port restores a minimised window, raises it and activates it in one go.
  (void)app.platform().foreground.activate(window);
}

void focus_window(App& app, const std::string& label) {
  WindowHost& windows = app.platform().windows;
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
