#pragma once
// What the program keeps from run to run: many answers one after the other in this process, as
// a long day's use brings them, and the memory of this process and of the engine's web processes
// measured every so many runs.
#include <chrono>
#include <vector>

#include "base/result.h"
#include "figures.h"

namespace velorin::bench {

class XSession;

struct GrowthOptions {
  int runs = 0;     // answers in all
  int warm_up = 0;  // the first runs, before the first measurement
  int every = 0;    // runs between two measurements
  // Before each measurement, the window hidden: the engine gives back what its pages' scripts
  // left about 10 s after they last ran.
  std::chrono::milliseconds settle{0};
};

// Runs through the hotkey over a selection in the test application: ordinary answers, and every
// tenth one cancelled from the result window while it streams; then forty presses in quick
// succession, whose growth is noted beside the last measurement. Figures, in MiB per 100 runs
// (the slope of the measurements after the warm-up, fitted by least squares):
//  growth_main_distinct / growth_main_rss: this process, which runs the program: its distinct
//    resident pages and its resident set;
//  growth_main_heap: the bytes its allocator has handed out and not had back;
//  growth_web_distinct / growth_web_rss: the engine's web processes together;
//  bare_growth_web_distinct / bare_growth_web_rss: the bare one-view program's web process,
//    given the same answers as text at the same pace, each in place of the one before;
// and growth_page_nodes, the result page's elements (its DOM), per 100 runs. The figures ending
// in "_late" fit the second half of the measurements only: what still grows once the first
// runs have warmed the caches up.
// Main thread; runs the main loop until the runs are done. `x` is used from a thread of its own.
Result<std::vector<Figure>> measure_memory_growth(const GrowthOptions& options, XSession& x);

}  // namespace velorin::bench
