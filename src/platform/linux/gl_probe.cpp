#include "platform/linux/gl_probe.h"

namespace velorin::linux_desktop {

}  // namespace velorin::linux_desktop
