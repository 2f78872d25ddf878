#pragma once
// Self-update: the periodic check, the manual check from the tray, and the announcement.
namespace velorin {

class App;

// Runs for the life of the program: first check 30 s after start, then hourly while the
// setting `auto_update` is on.
void auto_update_loop(App& app);
// The tray's "Check for updates": checks, asks, installs.
void manual_update_check(App& app);
// Looks for an update and, when one is found, renames the tray's "update" item.
void check_and_announce(App& app);

}  // namespace velorin
