#pragma once
// The program's reaction times on the real desktop, in this process: the Linux platform, the
// program's start-up, a hotkey typed through XTest over a selection in the test application,
// and a loopback Gemini whose first answer byte the benchmark lets go itself.
#include <vector>

#include "base/result.h"
#include "figures.h"

namespace velorin::bench {

class XSession;

struct DesktopOptions {
  int rounds = 0;  // measured rounds, after one that warms everything up
};

// Four figures, all in milliseconds:
//  hotkey_to_result_shown: from the hotkey's key events going to the X server until this
//    process's own X connection reads the MapNotify of the result window: the grab, the capture
//    (Ctrl+C to the test application and the clipboard read), the run's start and the window
//    manager's mapping all fall inside.
//  hotkey_to_result_first_frame: from the same key events until the main loop hears that the
//    result page ran its first animation frame since it was hidden: the frame that draws the
//    shown window's content begins then.
//  first_byte_to_run_text_emit: from the fake Gemini's release of the first body chunk until
//    the window host has carried out the emit of "run:text" for "result" on the main loop (the
//    script call to the page is queued): HTTP read, event-stream parse, relay, main-loop hop.
//  first_byte_to_text_in_page: from the same release until the main loop hears back from the
//    result page that its DOM holds the chunk's text. The page puts streamed text in on its next
//    animation frame, so the wait for that frame is inside; painting it follows.
// Main thread; runs the main loop until the rounds are done. `x` is used from a thread of its own.
Result<std::vector<Figure>> measure_desktop(const DesktopOptions& options, XSession& x);

}  // namespace velorin::bench
