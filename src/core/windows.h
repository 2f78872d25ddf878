#pragma once
// The program's windows by label: creating them from one table, showing and hiding them,
// placing the pop-ups next to the pointer, the navigation guard and the close rule.
//
// Every operation here may be called from any thread: the work is carried out on the main
// thread (the window port is main-thread-only) and the caller waits for it.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/geometry.h"
#include "platform/windows.h"

namespace velorin {

class App;

// The tabs of the settings window. A tab name goes into a page address and an event, so only
// these four are ever passed on.
bool is_settings_tab(std::string_view tab);

// The window of `label` if it exists (left as it is), or a new hidden one with the attributes
// of its label. Fails with the shell's creation error, or for a label the program does not have.
Status<> ensure_window(App& app, const std::string& label, double width, double height);

// Shows, restores, focuses and brings forward the window of `label`; an existing one keeps its
// size and place and gets "settings:tab" first when a tab is given. A missing one is created
// visible and centred at the given logical size. A tab that is not a settings tab is dropped.
Status<> show_window(App& app, const std::string& label, double width, double height,
                     std::optional<std::string> tab = std::nullopt);

// Hides the window of `label` when it exists; failures are ignored.
void hide_window(App& app, const std::string& label);

// Moves the window's outer top-left corner next to the pointer, kept inside the work area of
// the pointer's monitor. Every failure is ignored.
void place_at_cursor(App& app, const std::string& label);

// Where place_at_cursor puts a window of outer size `window` for a pointer at `pointer`, all in
// physical pixels.
Position cursor_placement(Point pointer, Size window, const std::vector<Monitor>& monitors);

// The shell's window-event handler: closing a pop-up window hides it instead. Main thread.
void on_window_event(App& app, const std::string& label, WindowEvent& event);

}  // namespace velorin
