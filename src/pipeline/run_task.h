#pragma once
// One run from its prepared request to its last event: the link input, the streaming request,
// the relay to the result window, and the notes, counters and "run:done" at the end.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/text.h"
#include "pipeline/run_start.h"

namespace velorin {

void run_task(RunJob job);

struct SavedEstimate {
  uint64_t seconds = 0;
  bool writing = false;
  uint64_t words = 0;
};
// The time an answer saved: writing modes by the answer's length, the others by the words the
// reader did not have to read.
SavedEstimate estimate_saved(Mode mode, std::string_view input, std::string_view answer);

// The note of a link whose text was cut: the share of its `total` characters that was read.
std::string long_text_note(uint64_t total);

}  // namespace velorin
