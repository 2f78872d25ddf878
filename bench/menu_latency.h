#pragma once
// The mode menu's and the snip window's reaction times on the real desktop, in this
// process: the program's start-up on the Linux platform, the hotkeys typed through XTest, and a
// loopback Gemini that receives the image request.
#include <vector>

#include "base/result.h"
#include "desktop_latency.h"
#include "figures.h"

namespace velorin::bench {

class XSession;

// Five figures, in milliseconds:
//  menu_hotkey_to_menu_shown: from Ctrl+Space going to the X server over a selection in the
//    test application until this process's X connection reads the menu window's MapNotify:
//    the grab, the capture of the selection, the suggestion and the mapping fall inside.
//  snip_hotkey_to_snip_window_shown: from Ctrl+Alt+Space until the snip window's MapNotify.
//  snip_release_to_image_request: from the snip window's report of a full 1920 x 1080 area (what
//  the
//    page sends when the button is released) until the fake Gemini has the image request; the
//    mode is picked the moment the menu is told about the image, so no hand time is inside,
//    but the 150 ms the capture waits for the snip window to leave the screen is.
//  snip_mouse_up_to_request: the snip window shown by its hotkey and a 1600 x 900 drag over it
//    through XTest, from the button's release until the fake Gemini has the image request: the
//    page's report, the hide, the wait for the snip window to leave the screen and the capture fall
//    inside, the mode picked as above. No other window is shown, so nothing else draws when the
//    snip window goes.
//  snip_mouse_up_to_request_composited: the same with xcompmgr drawing the screen, where
//    the capture also waits for the compositor's frame without the snip window.
// Main thread; runs the main loop until the rounds are done.
Result<std::vector<Figure>> measure_menu(const DesktopOptions& options, XSession& x);

}  // namespace velorin::bench
