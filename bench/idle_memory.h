#pragma once
// What the idle program costs, beside the bare one-view WebKitGTK program measured the same way
// in the same run: the context switches of every thread of the process tree, its CPU, its
// distinct resident pages and its proportional set size, once start-up has settled.
#include <chrono>
#include <vector>

#include "base/result.h"
#include "figures.h"

namespace velorin::bench {

class XSession;

struct MemoryOptions {
  std::chrono::milliseconds settle{0};  // after the WebKit processes appeared
  int slices = 0;                       // measured periods, one after the other
  std::chrono::milliseconds slice{0};
};

// Starts each program (built beside this benchmark) under a private HOME in the current desktop
// session, measures its tree, stops it. Fails when the program shows a window: it would not be
// idle. Figures "idle_*" are the program's, "bare_idle_*" the bare program's, "bare_script_idle_*"
// the bare program's after one script in its page.
Result<std::vector<Figure>> measure_idle_memory(const MemoryOptions& options, XSession& x);

}  // namespace velorin::bench
