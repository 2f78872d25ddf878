#pragma once
// How long the main loop is held while each of the program's windows opens, beside a bare
// WebKitGTK program that opens a window with a new web view: a _NET_WM_PING every 20 ms to a
// window of the program, GTK answering it from the main loop.
#include <vector>

#include "base/result.h"
#include "desktop_latency.h"  // DesktopOptions
#include "figures.h"

namespace velorin::bench {

class XSession;

// Figures in milliseconds, for each of settings, onboarding, menu, snip window, result and
// bare_new_view, and for its first opening (first_) and the later ones (later_):
//  open_<window>_<first|later>_ping: every round trip of the pings sent from the opening's start
//    (show_window for settings and onboarding, the hotkey for the others, "open" for the bare
//    program) until it has settled (the page's fit_height for settings and onboarding, the
//    window's MapNotify for the others, the page loaded for the bare program) and 300 ms after.
//  open_<window>_<first|later>_worst_ping: the longest round trip of each opening.
//  open_<settings|onboarding>_to_page_on_screen: from show_window until the X server reports
//    (X Damage) a drawing of the window that shows more than one colour, every opening.
// Main thread; runs the program's main loop until the openings are done.
Result<std::vector<Figure>> measure_window_opening(const DesktopOptions& options, XSession& x);

}  // namespace velorin::bench
