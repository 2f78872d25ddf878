#pragma once
// The end of the program: the event loop until Quit, then the work still going is ended while
// the loop still serves it.
#include <functional>

namespace velorin {

class App;

// Runs the event loop until Quit and returns its code. Then it stops the live run, joins the
// App's threads and calls `end_tasks` (which ends the executor: it returns once every task has)
// on a thread of its own, while the main thread goes on serving the loop: a task may still wait
// for the main thread, to end a hidden window or read a page. Afterwards the App may go away.
int run_until_quit(App& app, const std::function<void()>& end_tasks);

}  // namespace velorin
