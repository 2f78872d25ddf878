#pragma once
// What the idle program costs in memory: the proportional set size of the real binary's whole
// process tree (the program and the WebKit processes its three hidden windows started), read
// from /proc/<pid>/smaps_rollup once start-up has settled.
#include <chrono>
#include <vector>

#include "base/result.h"
#include "figures.h"

namespace velorin::bench {

class XSession;

struct MemoryOptions {
  std::chrono::milliseconds settle{0};  // after the WebKit processes appeared
  int samples = 0;
  std::chrono::milliseconds interval{0};  // between samples
};

// Starts the program (built beside this benchmark) under a private HOME in the current desktop
// session, reads its tree, stops it. Fails when the program shows a window: it would not be idle.
Result<std::vector<Figure>> measure_idle_memory(const MemoryOptions& options, XSession& x);

}  // namespace velorin::bench
