#pragma once
// The window in front and its process. Any thread.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/windows.h"

namespace velorin {

struct WindowProcess {
  int64_t pid = 0;
  // The process is seen running as another user, or the window comes from another machine.
  bool elevated = false;
  bool ours = false;  // the window belongs to this process
};

// What kind of program a window belongs to, as it names itself (X11's WM_CLASS).
struct WindowClass {
  std::string instance;
  std::string name;
};

class Foreground {
 public:
  virtual ~Foreground() = default;
  virtual NativeWindow current() = 0;
  virtual std::optional<WindowProcess> process_of(NativeWindow window) = 0;
  // Panels, docks and the desktop: windows that never take a selection.
  virtual bool is_shell_window(NativeWindow window) = 0;
  virtual bool is_minimized(NativeWindow window) = 0;
  // Restores and activates the window; true when it is then in front.
  virtual bool activate(NativeWindow window) = 0;
  // Nothing when the window names no class, or the desktop keeps none.
  virtual std::optional<WindowClass> window_class(NativeWindow) { return std::nullopt; }
  // Both windows were made by one program, through whichever of its connections to the desktop
  // (false when it cannot be told).
  virtual bool same_program(NativeWindow, NativeWindow) { return false; }
  // Gives the window the keyboard focus where it stands: not raised, not activated through the
  // window manager (which raises it). False when it cannot take the focus.
  virtual bool give_focus(NativeWindow) { return false; }
};

}  // namespace velorin
