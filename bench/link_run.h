#pragma once
// A link run's reaction time on the real desktop, in this process: the summary hotkey typed
// through XTest over a selected page address in the test application, the page read from a
// loopback news site by the real link client and article reader, and the answer streamed from a
// loopback Gemini that answers at once.
#include <vector>

#include "base/result.h"
#include "figures.h"

namespace velorin::bench {

class XSession;

struct LinkRunOptions {
  int rounds = 0;  // measured rounds of each kind
  bool warm_up = true;
};

// Figures in milliseconds, from the hotkey's key events going to the X server:
//  link_hotkey_to_sources: until the window host carried out the emit of "run:sources" for
//    "result" (the capture, the page's fetch and its article extraction fall inside);
//  link_hotkey_to_first_text: until the emit of the first "run:text": the answer's first byte
//    in the window (the request to Gemini and its first event on top);
//  link_cold_reader_hotkey_to_first_text: the same when the article reader's web process has
//    gone idle and ended before the hotkey, as for a link after a pause.
// Main thread; runs the main loop until the rounds are done. `x` is used from a thread of its own.
Result<std::vector<Figure>> measure_link_run(const LinkRunOptions& options, XSession& x);

}  // namespace velorin::bench
