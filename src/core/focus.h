#pragma once
// Foreground-window primitives: remembering the last window of another program that was in
// front, and bringing windows to the front.
#include <chrono>
#include <stop_token>
#include <string>

#include "core/windows.h"
#include "platform/windows.h"

namespace velorin {

class App;

inline constexpr std::chrono::milliseconds kFocusTrackPeriod{250};

// Runs until `stop`: looks at the window in front at once and then at every change (where the
// desktop does not tell of changes, every 250 ms), and stores it in `last_foreign_window` when it
// belongs to another program (or names no process) and is not part of the desktop shell. Our own
// windows, shell windows and no window leave the value as it was. Needs the registered state.
void focus_tracker(App& app, std::stop_token stop);

// Panels, docks and the desktop, which never hold a selection.
bool is_shell_window(App& app, NativeWindow window);

// Restores a minimised window and brings it to the front. Failures are ignored.
void force_foreground(App& app, NativeWindow window);

// Shows one of the program's windows, brings it to the front, keeps it above other programs'
// windows and gives it the keyboard focus. Main thread; failures are ignored.
void focus_window(App& app, WindowId id);

// Hands the foreground back to a window of another program before a capture or a paste. A
// minimised window is left minimised. The outcome is not reported: callers look at the window in
// front themselves.
void activate_window(App& app, NativeWindow window);

}  // namespace velorin
