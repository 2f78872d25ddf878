#pragma once
// What the menu and picker pages start in the application layer, reached by their commands.
// Start-up stores the handlers once; until then every one does nothing.
#include <functional>

#include "core/mode.h"
#include "platform/geometry.h"

namespace velorin {

class App;

struct MenuRoad {
  // The mode picked in the menu: runs it on the pending image, the captured text or, when the
  // page says so, the parked clipboard text; or starts the capture a tray opening asks for.
  std::function<void(App&, Mode mode, bool use_clipboard, bool stop_asking)> pick;
  // Shows the screen-area picker over the monitor under the pointer.
  std::function<void(App&)> begin_snip;
  // Captures a picked area (physical pixels) and reopens the menu for its image. Runs on a
  // thread of its own; reports its failures itself.
  std::function<void(App&, Rect area)> capture_region;
};

}  // namespace velorin
