#pragma once
// Applies the setting `start_with_windows` to the desktop's start-at-login registration.
namespace velorin {

class App;

// Enables or disables starting at login, unless the install is packaged (its store manages
// that itself). Failures are ignored.
void set_autostart(App& app, bool enabled);

}  // namespace velorin
