#include "platform/linux/gl_probe.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <string_view>

namespace velorin::linux_desktop {
namespace {

namespace fs = std::filesystem;

// Kernel drivers with a render node but no 3D engine: Mesa renders in software on them.
constexpr std::array<std::string_view, 4> kDriversWithout3d = {"vgem", "vkms", "simpledrm", "udl"};

bool truthy(const char* value) {
  if (!value || !*value) return false;
  const std::string_view v(value);
  return v != "0" && v != "false" && v != "no";
}

}  // namespace

GlFacts probe_gl() {
  GlFacts facts;
  const char* gallium = std::getenv("GALLIUM_DRIVER");
  facts.forced_software = truthy(std::getenv("LIBGL_ALWAYS_SOFTWARE")) ||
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

ViewRendering choose_rendering(const GlFacts& facts) {
  if (facts.forced_software) return ViewRendering::Software;
  const bool has_3d = std::any_of(
      facts.render_drivers.begin(), facts.render_drivers.end(), [](const std::string& driver) {
        return std::find(kDriversWithout3d.begin(), kDriversWithout3d.end(), driver) ==
               kDriversWithout3d.end();
      });
  return has_3d ? ViewRendering::Accelerated : ViewRendering::Software;
}

}  // namespace velorin::linux_desktop
