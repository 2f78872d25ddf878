#pragma once
// The program's windows: the one table of what each window is, creating them from it, showing
// and hiding them, placing the pop-ups next to the pointer, the navigation guard and the close
// rule.
//
// ensure_window, show_window, hide_window and place_at_cursor may be called from any thread:
// their work is carried out on the main thread (the window port is main-thread-only) and the
// caller waits for it. ProgramWindows, on_window_event and follow_page_zoom's listener are
// main-thread-only, as the ports they call.
#include <array>
#include <cstddef>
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

// The program's own windows; the shell knows each by its label.
enum class WindowId { Result, Menu, Snip, Settings, Onboarding };

// A size in the CSS pixels of a window's page. A window is made that many CSS pixels large,
// whatever number of logical pixels one of them takes on the desktop (its page zoom), so that
// the page has the room it is laid out for.
struct CssSize {
  double width = 0;
  double height = 0;
};

// What a window is. The pop-ups (result, menu, snip) live hidden for the program's life and stay
// on top; the other two are ordinary windows in the taskbar.
struct WindowRecord {
  WindowId id;
  std::string_view label;  // the shell's label and the page's view
  CssSize size;            // created at this size unless a caller gives another
  std::optional<CssSize> min_size = std::nullopt;
  bool resizable = false;
  bool always_on_top = false;
  bool taskbar_button = false;
  bool centered = false;
  // Closing it hides it; a window that is not hidden is destroyed.
  bool hidden_on_close = false;
  // Shown, it tells that the user is at the program, so no update installs by itself meanwhile.
  bool busy_when_shown = false;
  // Its page changes what shows through it (WindowSpec::changes_clear_parts).
  bool changes_clear_parts = false;
  // Placed, framed and stacked by the window manager as this.
  WindowRole role = WindowRole::Ordinary;
  // Its page asks for the run it missed when it loads, and gets it again.
  bool replays_missed_events = false;
  // Where it stands among the windows a store dialog may be owned by, the lowest first; none for
  // a window that never owns one.
  std::optional<int> dialog_owner_rank = std::nullopt;
};

// Indexed by WindowId.
inline constexpr std::array<WindowRecord, 5> kWindowTable = {{
    {.id = WindowId::Result,
     .label = "result",
     .size = {470, 260},
     .min_size = CssSize{320, 150},
     .resizable = true,
     .always_on_top = true,
     .hidden_on_close = true,
     .busy_when_shown = true,
     .role = WindowRole::PopUp,
     .replays_missed_events = true,
     .dialog_owner_rank = 2},
    {.id = WindowId::Menu,
     .label = "menu",
     .size = {430, 420},
     .always_on_top = true,
     .hidden_on_close = true,
     .busy_when_shown = true,
     .role = WindowRole::PopUp,
     .dialog_owner_rank = 1},
    {.id = WindowId::Snip,
     .label = "snip",
     .size = {800, 600},
     .always_on_top = true,
     .hidden_on_close = true,
     .busy_when_shown = true,
     .changes_clear_parts = true,
     .role = WindowRole::Picker},
    {.id = WindowId::Settings,
     .label = "settings",
     .size = {680, 660},
     .taskbar_button = true,
     .centered = true,
     .busy_when_shown = true,
     .dialog_owner_rank = 0},
    {.id = WindowId::Onboarding,
     .label = "onboarding",
     .size = {520, 640},
     .taskbar_button = true,
     .centered = true},
}};

static_assert([] {
  for (size_t i = 0; i < kWindowTable.size(); ++i)
    if (static_cast<size_t>(kWindowTable[i].id) != i) return false;
  return true;
}());

// Every window, in the table's order.
inline constexpr std::array<WindowId, kWindowTable.size()> kAllWindows = [] {
  std::array<WindowId, kWindowTable.size()> ids{};
  for (size_t i = 0; i < kWindowTable.size(); ++i) ids[i] = kWindowTable[i].id;
  return ids;
}();

constexpr const WindowRecord& window_record(WindowId id) {
  return kWindowTable[static_cast<size_t>(id)];
}

constexpr std::string_view label(WindowId id) {
  return window_record(id).label;
}

// The window of a label; none for a label the program does not have (labels are exact).
constexpr std::optional<WindowId> window_by_label(std::string_view text) {
  for (const WindowRecord& window : kWindowTable)
    if (window.label == text) return window.id;
  return std::nullopt;
}

// The windows tried in turn as the owner of a store dialog: `first`, then the other windows
// with a dialog owner rank, the lowest rank first.
std::vector<WindowId> dialog_owners(WindowId first);

// The tabs of the settings window, the page's own list of them. A tab name goes into a page
// address and an event, so only these are ever passed on.
inline constexpr std::array<std::string_view, 4> kSettingsTabs = {"modes", "general", "key",
                                                                  "about"};
bool is_settings_tab(std::string_view tab);

// The window if it exists (left as it is), or a new hidden one at its size in the table (its
// page's CSS pixels), with its attributes. Fails with the shell's creation error.
Status<> ensure_window(App& app, WindowId id);

// Shows, restores, focuses and brings forward the window; an existing one keeps its size and
// place and gets "settings:tab" first when a tab is given. A missing one is created visible and
// centred at its size in the table. A tab that is not a settings tab is dropped.
Status<> show_window(App& app, WindowId id, std::optional<std::string> tab = std::nullopt);

// Hides the window when it exists; failures are ignored.
void hide_window(App& app, WindowId id);

// From now on, when the desktop's font resolution changes the page zoom while the program runs,
// every window that exists keeps the CSS size of its page (and its minimum) at the new zoom: it
// is resized at once, so that also a hidden one shows its page whole at its next showing. The
// snip window, made as large as its monitor at each showing, is left as it is. Set once by
// start-up.
void follow_page_zoom(App& app);

// The window-control port and the page channel with the program's windows named by id, for the
// code above the core; each call is the port's, of the window's label. Main thread, like the
// ports; a window that does not exist fails as the port fails.
class ProgramWindows {
 public:
  explicit ProgramWindows(App& app);
  bool exists(WindowId id) const;
  // Whether the window exists and is shown.
  bool is_shown(WindowId id) const;
  Status<> show(WindowId id);
  Status<> focus(WindowId id);
  Status<> destroy(WindowId id);
  Result<Size> outer_size(WindowId id) const;
  Result<Size> inner_size(WindowId id) const;
  Result<Position> outer_position(WindowId id) const;
  Result<double> scale_factor(WindowId id) const;
  // The logical pixels one CSS pixel of the window's page takes (of a page made now where the
  // window does not exist), or 1 when that cannot be told.
  double page_zoom(WindowId id) const;
  Status<> set_inner_size(WindowId id, double width, double height);
  Status<> set_outer_position(WindowId id, Position pos);
  Status<> center(WindowId id);
  Status<> set_always_on_top(WindowId id, bool on_top);
  // 0 when the window has none or does not exist.
  NativeWindow native_handle(WindowId id) const;
  // A named event to the window's page (see PageChannel::emit).
  Status<> emit(WindowId id, const std::string& event, const ordered_json& payload);

 private:
  WindowControl& control_;
  PageChannel& pages_;
};

// Moves the window's outer top-left corner next to the pointer, kept inside the work area of
// the pointer's monitor. Every failure is ignored.
void place_at_cursor(App& app, WindowId id);

// Where place_at_cursor puts a window of outer size `window` for a pointer at `pointer`, all in
// physical pixels.
Position cursor_placement(Point pointer, Size window, const std::vector<Monitor>& monitors);

// The shell's window-event handler, for one of the program's windows: closing a pop-up window
// hides it instead; the menu or the snip window whose page was lost is hidden. Main thread.
void on_window_event(App& app, WindowId id, WindowEvent& event);

}  // namespace velorin
