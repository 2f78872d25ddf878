#pragma once
// What reading one page's article costs: the time of extract_readable for the largest of
// Mozilla's Readability test pages, through the real hidden reader view, and the peak resident
// memory of the reader's web process.
#include "base/result.h"
#include "figures.h"

namespace velorin::bench {

struct ReadableOptions {
  int samples = 0;
};

// Needs GTK started and this thread as the main thread; the test pages are read from the
// shared test data beside the source tree.
Result<std::vector<Figure>> measure_readable(const ReadableOptions& options);

}  // namespace velorin::bench
