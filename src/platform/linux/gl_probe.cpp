#include "platform/linux/gl_probe.h"

namespace velorin::linux_desktop {

const char* rendering_name(ViewRendering rendering) {
  return rendering == ViewRendering::Software ? "software" : "accelerated";
}

}  // namespace velorin::linux_desktop
