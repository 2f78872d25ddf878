#include "core/autostart.h"

#include "core/app.h"
#include "platform/platform.h"

namespace velorin {

void set_autostart(App& app, bool enabled) {
  Autostart& autostart = app.platform().autostart;
  if (autostart.is_packaged()) return;
  // Nobody is told: the setting stays as the user chose it and is applied again next start.
  (void)(enabled ? autostart.enable() : autostart.disable());
}

}  // namespace velorin
