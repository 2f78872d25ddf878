#include "platform/linux/x11_window_tree.h"

#include "platform/linux/x11_include.h"

namespace velorin {

unsigned long top_level_window(Display* display, unsigned long window) {
  // Deeper than any real tree: a walk that never reaches the root still ends.
  for (int depth = 0; depth < 64; ++depth) {
    Window root = None, parent = None;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count)) return 0;
    if (children) XFree(children);
    if (parent == root || parent == None) return window;
    window = parent;
  }
  return window;
}

}  // namespace velorin
