#pragma once
// Web-view windows by label, the channel to their pages and what the desktop tells of itself.
// Every call must be made on the main thread; the core forwards calls from other threads there.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/image_codec.h"
#include "base/json.h"
#include "base/result.h"
#include "platform/geometry.h"

namespace velorin {

using NativeWindow = uintptr_t;  // 0 means none

// The origin the program's own pages are served on, and the only one they may navigate to.
inline constexpr const char* kAppScheme = "velorin";
inline constexpr const char* kAppHost = "localhost";
inline constexpr const char* kAppOrigin = "velorin://localhost";

// The shell's own commands that pages may call besides the program's commands, each checked
// against the permission grant by the calling window's label and the page's origin.
inline constexpr const char* kBuiltinStartDragging = "window:start_dragging";
inline constexpr const char* kBuiltinStartResizeDragging = "window:start_resize_dragging";
inline constexpr const char* kBuiltinToggleMaximize = "window:toggle_maximize";
// Checked before an event is delivered to a page; unlistening is granted with it.
inline constexpr const char* kBuiltinListen = "event:listen";
inline constexpr const char* kBuiltinUnlisten = "event:unlisten";

// What a window is to the window manager, which places, frames and stacks it by that. A pop-up
// floats where the program puts it (next to the pointer), unframed, also under a manager that
// tiles or places windows itself; a picker covers its monitor whole, above panels.
enum class WindowRole { Ordinary, PopUp, Picker };

struct WindowSpec {
  std::string label;
  std::string url;  // page address on the app origin, e.g. "index.html?view=result"
  std::string title;
  double width = 0;  // logical inner size (a page's CSS size times its page_zoom)
  double height = 0;
  std::optional<double> min_width;  // logical; kept whatever size is set later
  std::optional<double> min_height;
  bool resizable = false;
  bool always_on_top = false;
  bool visible = false;
  bool skip_taskbar = false;
  bool centered = false;
  WindowRole role = WindowRole::Ordinary;
  // Its page asks for the events it missed when it loads (the result page's replay), so events
  // sent while the page is loaded anew need not wait for it.
  bool replays_missed_events = false;
  // Its page changes what it leaves clear (the snip window's dim and rectangle over the screen),
  // which only an engine that clears every frame before drawing it shows right: one that lays
  // each frame over the last one makes the clear parts darker at every frame and keeps whatever
  // moved. Where the views render that way, the window is not see-through.
  bool changes_clear_parts = false;
};

// The left button's last press on a window's page and the release that ended it, where the
// pointer's own events put them on the screen: physical pixels.
struct PointerDrag {
  Point pressed;
  Point released;
};

// PageLost: the web process behind the window's page ended (a crash, the out-of-memory killer);
// the window keeps its place and its page is loaded anew in a new process, so what the page had
// on it is gone: events sent to it before are not seen again.
enum class WindowEventKind { CloseRequested, Destroyed, Focused, Unfocused, PageLost };

struct WindowEvent {
  WindowEventKind kind;
  // For CloseRequested: set to true to keep the window.
  bool prevent_close = false;
};

// A command sent by a page. `label` is the window whose web view sent it, as the shell knows
// it, never as the page claims it. `reply` must be called exactly once, on the main thread.
struct CommandReply {
  bool ok = true;
  ordered_json value;  // when ok; members keep the order they were written in
  std::string error;   // when not ok
};
struct CommandCall {
  std::string label;
  std::string name;
  json args;
  std::function<void(CommandReply)> reply;
};

// A request for a page file on the app origin.
struct AppRequest {
  std::string method;
  std::string path;   // "/index.html", percent-encoding kept as the address has it
  std::string query;  // without "?"
};
struct AppResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// The refusal of a command that a page may not call.
inline std::string not_allowed_by_acl(const std::string& command) {
  return "Command " + command + " not allowed by ACL";
}

using BuiltinGuard = std::function<Status<>(const std::string& label, const std::string& origin,
                                            const std::string& command)>;

// The program's windows by label: making them, showing and hiding them, their sizes and places.
class WindowControl {
 public:
  virtual ~WindowControl() = default;
  virtual Status<> create(const WindowSpec& spec) = 0;
  virtual bool exists(const std::string& label) const = 0;
  virtual Status<> show(const std::string& label) = 0;
  virtual Status<> hide(const std::string& label) = 0;
  virtual Status<> focus(const std::string& label) = 0;
  virtual Status<> unminimize(const std::string& label) = 0;
  virtual Status<> destroy(const std::string& label) = 0;
  virtual Result<bool> is_visible(const std::string& label) const = 0;
  // Sizes and places read right after a set_inner_size or set_outer_position answer with what
  // was set (within the window's minimum size), also where the window manager carries it out
  // later; a size or place that the window manager or the user gives instead wins once seen.
  virtual Result<Size> outer_size(const std::string& label) const = 0;
  virtual Result<Size> inner_size(const std::string& label) const = 0;
  virtual Result<Position> outer_position(const std::string& label) const = 0;
  virtual Result<double> scale_factor(const std::string& label) const = 0;
  // How many logical pixels one CSS pixel of the window's page takes. Pages are laid out in CSS
  // pixels, windows sized in logical ones: where the desktop's font resolution is above 96 dpi
  // (Xft.dpi 144, say) the engine draws the whole page larger by it, so that a window of 470
  // logical pixels holds fewer than 470 CSS pixels. For a label without a window: what a page
  // made now would take.
  virtual Result<double> page_zoom(const std::string& label) const = 0;
  virtual Status<> set_inner_size(const std::string& label, double width, double height) = 0;
  // The smallest inner size, logical, of a resizable window from now on, as its WindowSpec's
  // minimum is at its creation; a window that is not resizable keeps the size it is set to.
  virtual Status<> set_min_inner_size(const std::string& label, double width, double height) = 0;
  virtual Status<> set_outer_position(const std::string& label, Position pos) = 0;
  // Centres the window on its monitor (the one it is on, or the primary one), or, before it is
  // first shown, where it will be shown.
  virtual Status<> center(const std::string& label) = 0;
  virtual Status<> set_always_on_top(const std::string& label, bool on_top) = 0;
  virtual Result<NativeWindow> native_handle(const std::string& label) const = 0;
  // Whether what lies under the window shows through the clear parts of its page: a compositor
  // draws the screen, and the page is drawn so (WindowSpec::changes_clear_parts).
  virtual bool see_through(const std::string& label) const {
    (void)label;
    return true;
  }
  // The last drag of the left button over the window's page, to the screen's own pixel: the
  // page's pointer positions are whole CSS pixels, two screen pixels each at a desktop scale of
  // 2. None until a press and its release were seen.
  virtual std::optional<PointerDrag> last_drag(const std::string& label) const {
    (void)label;
    return std::nullopt;
  }
  // The icon of every window created from now on (none: the desktop's default).
  virtual void set_default_icon(const std::optional<RgbaImage>& icon) { (void)icon; }
};

// What passes between the program and the pages in its windows: events to them, their commands
// and file requests, and the shell's events about their windows.
class PageChannel {
 public:
  virtual ~PageChannel() = default;
  // Sends a named event with a JSON payload to the page of one window; the page sees the
  // payload's members in the order they were written in.
  virtual Status<> emit(const std::string& label, const std::string& event,
                        const ordered_json& payload) = 0;
  virtual void emit_all(const std::string& event, const ordered_json& payload) = 0;

  virtual void set_event_handler(std::function<void(const std::string&, WindowEvent&)> h) = 0;
  virtual void set_command_handler(std::function<void(CommandCall)> h) = 0;
  virtual void set_request_handler(std::function<AppResponse(const AppRequest&)> h) = 0;
  // Decides whether a page may use one of the shell's built-in commands (the kBuiltin names):
  // given the calling window's label, the page's origin and the command; a failure's text is
  // what the page's call is refused with. Without a guard every built-in command is refused
  // with not_allowed_by_acl.
  virtual void set_builtin_guard(BuiltinGuard guard) { (void)guard; }
};

// What the desktop tells about itself, whatever window asks.
class DesktopQueries {
 public:
  virtual ~DesktopQueries() = default;
  virtual Result<std::vector<Monitor>> monitors() const = 0;
  virtual Result<Point> pointer() const = 0;
  // The desktop's size for a large icon, in pixels; 0 when it names none.
  virtual int large_icon_size() const { return 0; }
  // Called on the main thread when the desktop's font resolution changes while the program
  // runs, with the factor by which it changed the page zoom of every window, made or to be made
  // (1.5 from 96 to 144 dpi). Replaces the listener set before.
  virtual void set_page_zoom_listener(std::function<void(double factor)> listener) {
    (void)listener;
  }
};

// The windows' three ports in one object, as a platform's window host serves them all.
class WindowHost : public WindowControl, public PageChannel, public DesktopQueries {};

}  // namespace velorin
