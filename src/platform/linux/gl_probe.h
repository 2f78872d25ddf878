#pragma once
// Whether this session has a GPU for the web views, decided once per session from what the
// kernel and Mesa's own switches say, without creating a GL context: with no usable render node
// Mesa can only offer its software renderers (llvmpipe, softpipe), and WebKit's GL path on them
// costs several times the CPU of its CPU path.
#include <string>
#include <vector>

namespace velorin::linux_desktop {

enum class ViewRendering { Accelerated, Software };

struct GlFacts {
  // LIBGL_ALWAYS_SOFTWARE, or GALLIUM_DRIVER naming a software renderer, set by the user.
  bool forced_software = false;
  // The kernel drivers of the render nodes (/dev/dri/renderD*) this user may open.
  std::vector<std::string> render_drivers;
};

// Reads the environment, /dev/dri and /sys/class/drm: a few file-system calls.
GlFacts probe_gl();

// Software when Mesa is told to render in software or no render node belongs to a driver that
// draws in 3D; accelerated otherwise.
ViewRendering choose_rendering(const GlFacts& facts);

}  // namespace velorin::linux_desktop
