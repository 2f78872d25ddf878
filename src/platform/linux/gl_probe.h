#pragma once
// Whether this session has a GPU for the web views, decided once per session from what the
// kernel and Mesa's own switches say, without creating a GL context: with no usable render node
// Mesa can only offer its software renderers (llvmpipe, softpipe), and WebKit's GL path on them
// costs several times the CPU of its CPU path.
//
// Inline: the program's own process decides before GTK opens the display (software_gl.h), the
// web views module again when it starts the engine.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace velorin::linux_desktop {

enum class ViewRendering { Accelerated, Software };

struct GlFacts {
  // LIBGL_ALWAYS_SOFTWARE, or GALLIUM_DRIVER naming a software renderer, set by the user.
  bool forced_software = false;
  // The kernel drivers of the render nodes (/dev/dri/renderD*) this user may open.
  std::vector<std::string> render_drivers;
};

namespace gl_detail {

// Kernel drivers with a render node but no 3D engine: Mesa renders in software on them.
inline constexpr std::array<std::string_view, 4> kDriversWithout3d = {"vgem", "vkms", "simpledrm",
                                                                      "udl"};

inline bool truthy(const char* value) {
  if (!value || !*value) return false;
  const std::string_view v(value);
  return v != "0" && v != "false" && v != "no";
}

}  // namespace gl_detail

// Reads the environment, /dev/dri and /sys/class/drm: a few file-system calls.
inline GlFacts probe_gl() {
  namespace fs = std::filesystem;
  GlFacts facts;
  const char* gallium = std::getenv("GALLIUM_DRIVER");
  facts.forced_software = gl_detail::truthy(std::getenv("LIBGL_ALWAYS_SOFTWARE")) ||
                          (gallium && (std::string_view(gallium) == "llvmpipe" ||
                                       std::string_view(gallium) == "softpipe" ||
                                       std::string_view(gallium) == "swrast"));
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/dev/dri", error)) {
    const std::string name = entry.path().filename();
    if (!name.starts_with("renderD")) continue;
    if (access(entry.path().c_str(), R_OK | W_OK) != 0) continue;
    std::error_code link_error;
    const fs::path driver =
        fs::read_symlink(fs::path("/sys/class/drm") / name / "device" / "driver", link_error);
    facts.render_drivers.push_back(link_error ? std::string("unknown")
                                              : driver.filename().string());
  }
  return facts;
}

// Software when Mesa is told to render in software or no render node belongs to a driver that
// draws in 3D; accelerated otherwise.
inline ViewRendering choose_rendering(const GlFacts& facts) {
  if (facts.forced_software) return ViewRendering::Software;
  const bool has_3d = std::any_of(
      facts.render_drivers.begin(), facts.render_drivers.end(), [](const std::string& driver) {
        return std::find(gl_detail::kDriversWithout3d.begin(), gl_detail::kDriversWithout3d.end(),
                         driver) == gl_detail::kDriversWithout3d.end();
      });
  return has_3d ? ViewRendering::Accelerated : ViewRendering::Software;
}

}  // namespace velorin::linux_desktop
