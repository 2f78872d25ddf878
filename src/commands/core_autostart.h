#pragma once
// Start at login, as the application core offers it. Declared here until the core's own header
// for it exists; the definition lives with the core.
namespace velorin {

class App;

// Turns starting at login on or off unless a store manages it; failures are ignored.
void set_autostart(App& app, bool enabled);

}  // namespace velorin
