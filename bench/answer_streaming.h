#pragma once
// Answers shaped like a model's (answer_shapes.h) streamed into the result window at a steady
// 400 KB/s in pieces of 20 to 200 bytes, as a summary (Markdown), beside the bare program taking
// the same bytes in the same pieces at the same pace.
#include <vector>

#include "base/result.h"
#include "desktop_latency.h"  // DesktopOptions
#include "figures.h"

namespace velorin::bench {

class XSession;

// Per shape and size (20, 60 and 200 KB), `options.rounds` runs each:
//  answer_<shape>_<size>_finish: ms from the run's last event leaving the program's main loop
//    ("run:done") until the page shows the finished answer (the done footer, whose copy gives
//    the whole text, and the answer's last word in the content).
//  answer_<shape>_<size>_cpu: CPU seconds of the whole tree (this process, which runs the
//    program, and the engine's processes) from the hotkey until then, and 300 ms after.
//  answer_sections_60kb_small_pieces_cpu: the same bytes as answer_sections_60kb in pieces of 1
//    to 11 bytes (18 times as many) at the same pace.
//  bare_answer_<size>_cpu / bare_answer_<size>_finish: the bare program appending the same bytes
//    as text, in the same pieces at the same pace, until it has taken the last one in, and 300 ms
//    after (finish: from its last piece written to its reply that all are in).
Result<std::vector<Figure>> measure_answer_streaming(const DesktopOptions& options, XSession& x);

}  // namespace velorin::bench
