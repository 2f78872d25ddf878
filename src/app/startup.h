#pragma once
// Start-up: the setup hook that builds the shared state and every background activity in a
// fixed order, and the running instance's answer to a second start.
#include <functional>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/windows.h"

namespace velorin {

class App;

// Hands the window host the program's page server, command dispatcher, window-event handler
// and built-in command guard. Called once, before start-up creates any window. `watch` (when
// set) sees each command call first and may wrap its reply, or answer it and return true: then
// it is not dispatched.
void connect_window_host(App& app, std::function<bool(CommandCall&)> watch = {});

// Runs once on the main thread before the event loop starts. An error ends start-up.
Status<> setup_app(App& app);

// What a start's arguments (argv, the program first) ask: the menu entry's actions pass
// "--settings" and "--quit"; anything else is a plain start.
enum class StartRequest { Plain, Settings, Quit };
StartRequest start_request(const std::vector<std::string>& args);

// A second start of the program reached this instance: it ends for "--quit" (as the tray's Quit
// ends it), and otherwise opens the settings.
void on_second_instance(App& app, const std::vector<std::string>& args, const std::string& cwd);

}  // namespace velorin
