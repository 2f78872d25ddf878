#pragma once
// The X window tree as the X11 modules walk it.
typedef struct _XDisplay Display;

namespace velorin {

// The child of the root that holds `window` (an X window id): a window manager's frame, or the
// window itself; 0 when the window is gone.
unsigned long top_level_window(Display* display, unsigned long window);

}  // namespace velorin
