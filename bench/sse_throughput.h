#pragma once
// How fast the event-stream reader takes a Gemini answer apart: MB/s of SseReader::feed over a
// synthetic stream handed to it in 4 KiB pieces, as the network would.
#include <vector>

#include "base/result.h"
#include "figures.h"

namespace velorin::bench {

struct SseOptions {
  size_t stream_bytes = 0;  // each pass feeds at least this much
  int passes = 0;
};

// Two figures: a stream of answer-sized events, and one of events far larger than a piece (each
// spans many pieces, which shows whether waiting for an event's end stays linear).
Result<std::vector<Figure>> measure_sse_throughput(const SseOptions& options);

}  // namespace velorin::bench
