#pragma once
// How long the program takes from its start to its hotkeys grabbed and its tray icon made,
// beside the bare one-view WebKitGTK program's start to its page loaded; on every usable core
// and held to two cores.
#include <vector>

#include "base/result.h"
#include "figures.h"

namespace velorin::bench {

// Starts the start-up probe (the program's own start-up, with the hotkey and tray ports timed)
// `rounds` times per core set, and the bare program as often.
Result<std::vector<Figure>> measure_startup(int rounds);

}  // namespace velorin::bench
