#pragma once
// One run from its prepared request to its last event: the link input, the streaming request,
// the relay to the result window, and the notes, counters and "run:done" at the end.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/text.h"
#include "pipeline/run_events.h"
#include "pipeline/run_start.h"

namespace velorin {

void run_task(RunJob job);

// The most answer text (with the titles and addresses of the sources relayed beside it) a run
// takes; far above any real answer. A stream that goes past it is ended and the run fails with
// `too_long` and kAnswerCutOff, so neither the answer nor its replay grows without bound.
inline constexpr size_t kMaxAnswerBytes = size_t{16} << 20;
inline constexpr std::string_view kAnswerCutOff =
    "The answer was too long and got cut off \u2013 select a shorter excerpt.";

// The time an answer saved: writing modes by the answer's length, the others by the words the
// reader did not have to read.
SavedEstimate estimate_saved(Mode mode, std::string_view input, std::string_view answer);

// The note of a link whose text was cut: the share of its `total` characters that was read.
std::string long_text_note(uint64_t total);

}  // namespace velorin
