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

// Figures in milliseconds unless said otherwise:
//  hotkey_to_result_shown: from the hotkey's key events going to the X server until this
//    process's own X connection reads the MapNotify of the result window: the grab, the capture
//    (Ctrl+C to the test application and the clipboard read), the run's start and the window
//    manager's mapping all fall inside.
//  hotkey_to_result_first_frame: from the same key events until the main loop hears that the
//    result page ran its first animation frame since it was hidden.
//  hotkey_to_new_run_on_screen: from the same key events until the X server reports (X Damage)
//    a drawing of the window that is neither blank nor the last run's settled answer.
//  stale_frames_after_hotkey: drawings of the last run's answer before that (a count).
//  first_byte_to_run_text_emit: from the fake Gemini's release of the first body chunk until
//    the window host has carried out the emit of "run:text" for "result" on the main loop.
//  first_byte_to_text_in_page: from the same release until the page's DOM holds the chunk's text
//    (the page's own clock; the page puts streamed text in on its next animation frame).
//  first_byte_to_pixels: from the same release until the first drawing the X server reports
//    after the rendering update that drew the text began.
//  first_hotkey_to_*: the same as the hotkey figures, for the first hotkey after start-up.
//  stream_cpu_<size>: CPU seconds of this process and the engine's processes for one run whose
//    answer streams that many bytes (kStreamPieces pieces kStreamGap apart), until the page
//    holds all of it.
// Main thread; runs the main loop until the rounds are done. `x` is used from a thread of its own.
Result<std::vector<Figure>> measure_desktop(const DesktopOptions& options, XSession& x);

}  // namespace velorin::bench
