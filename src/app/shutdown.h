#pragma once
// The end of the program: after the event loop's Quit, one stop sequence that ends the work
// still going while the loop still serves it.
#include <filesystem>
#include <functional>

namespace velorin {

class App;

// Called once on the main thread, with the loop not running. In this order: the program takes
// no new work (the App is marked stopping, so hotkeys, tray items and page commands start
// nothing; the hotkeys are released); open message boxes close as No; the live run is
// cancelled; then the App's threads are joined and `end_tasks` (which ends the executor: it
// returns once every task has) runs on a thread of its own, while the main thread serves the
// loop for them: a task may still wait for the main thread, to end a hidden window or read a
// page. A Quit or a signal meanwhile does not end that loop. Last, with nothing left that uses
// the clipboard, content of the program's own there is handed over, to the clipboard manager or
// to `clipboard_keeper` (Clipboard::hand_over), so that the user's clipboard outlives the
// program. Afterwards the App may go away.
void stop_program(App& app, const std::function<void()>& end_tasks,
                  const std::filesystem::path& clipboard_keeper);

}  // namespace velorin
