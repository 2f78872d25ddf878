#pragma once
// The window in front on X11, read through the window manager's EWMH properties on a connection
// of our own, so that any thread may ask.
#include <array>
#include <atomic>
#include <mutex>
#include <string_view>

#include "platform/foreground.h"
#include "platform/foreground_changes.h"
#include "platform/linux/x11_client_ids.h"

typedef struct _XDisplay Display;

namespace velorin {

// The window classes of the Windows shell (desktop, taskbar, notification-area overflow and the
// like), compared exactly; kept as data for a Windows layer. On X11 the window type decides.
inline constexpr std::array<std::string_view, 8> kWindowsShellClasses = {
    "Progman",
    "WorkerW",
    "Shell_TrayWnd",
    "Shell_SecondaryTrayWnd",
    "NotifyIconOverflowWindow",
    "Windows.UI.Core.CoreWindow",
    "XamlExplorerHostIslandWindow",
    "TopLevelWindowForOverflowXamlIsland",
};

class X11Foreground final : public Foreground, public ForegroundChanges {
 public:
  X11Foreground();
  ~X11Foreground() override;
  X11Foreground(const X11Foreground&) = delete;
  X11Foreground& operator=(const X11Foreground&) = delete;

  // `_NET_ACTIVE_WINDOW`; without a window manager, the top-level window holding the input focus.
  NativeWindow current() override;
  // The process of the client that made the window, as the X server knows it (X-Resource client
  // ids); where the server cannot tell (a remote client, no extension), the window's own
  // `_NET_WM_PID`, nothing when it names none. A process running with another effective user id
  // counts as elevated, as does one named from another machine; a process that cannot be found
  // here does not.
  std::optional<WindowProcess> process_of(NativeWindow window) override;
  // Docks, panels and the desktop: `_NET_WM_WINDOW_TYPE` DOCK or DESKTOP, and the root window.
  bool is_shell_window(NativeWindow window) override;
  // `_NET_WM_STATE_HIDDEN`, or an ICCCM Iconic `WM_STATE`.
  bool is_minimized(NativeWindow window) override;
  // Asks the window manager to activate the window (restoring it when minimised) and raises it;
  // without one, maps, raises and focuses it. Returns whether it is in front once the server has
  // carried the requests out; a window manager may take a moment longer, so callers that need
  // the window in front wait and look again.
  bool activate(NativeWindow window) override;
  // ICCCM's way for the window's input model: SetInputFocus, or WM_TAKE_FOCUS for a window
  // that sets its focus itself; false for one that takes no input, or one not viewable.
  bool give_focus(NativeWindow window) override;
  // WM_CLASS: the instance and class names the program gave the window.
  std::optional<WindowClass> window_class(NativeWindow window) override;
  // The X server's word (X-Resource client ids): one process, or where the server knows no
  // process, one connection; false where it cannot tell.
  bool same_program(NativeWindow a, NativeWindow b) override;
  // On a connection of its own: waits for PropertyNotify of `_NET_ACTIVE_WINDOW` on the root
  // window while a window manager keeps it, and polls every `poll` while none does. A window
  // manager that starts or goes away counts as a change.
  bool wait_for_change(Clock& clock, Duration poll, std::stop_token stop) override;

 private:
  bool connect();
  // The window in front, read as `_NET_ACTIVE_WINDOW` when `window_manager` says one runs.
  NativeWindow current_locked(bool window_manager);
  std::optional<int64_t> client_pid(NativeWindow window);
  std::optional<ClientProgram> program_of(NativeWindow window);
  bool window_manager_running();
  bool window_manager_present();
  unsigned long server_time();
  bool open_watch();
  void close_watch();
  void refresh_window_manager();
  bool read_watch_events();

  std::mutex mutex_;
  Display* display_ = nullptr;
  bool tried_ = false;
  bool have_xres_ = false;
  unsigned long time_window_ = 0;
  std::array<unsigned long, 12> atoms_{};

  // The watch connection belongs to the thread that waits for changes.
  Display* watch_ = nullptr;
  bool watch_tried_ = false;
  int wake_fd_ = -1;
  unsigned long check_window_ = 0;  // the window manager's own window, watched for its end
  // What the watch last learnt: -1 nothing (no watch), 0 no window manager, 1 one runs.
  std::atomic<int> window_manager_{-1};
};

}  // namespace velorin
