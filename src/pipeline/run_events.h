#pragma once
// The events a run sends to the result window after its announcement, one function each. Every
// payload carries the run's "runId" and is written with its keys sorted, as the result view and
// the replay expect.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pipeline/gemini/sse.h"

namespace velorin {

class App;

// The time an answer saved, as "run:done" carries it.
struct SavedEstimate {
  uint64_t seconds = 0;
  bool writing = false;
  uint64_t words = 0;
};

// "run:text" {chunk, runId}: one streamed piece, or a whole answer shown at once.
void send_text(App& app, uint64_t run_id, const std::string& chunk);
// "run:sources" {runId, sources: [{title, uri}]}, the list as given.
void send_sources(App& app, uint64_t run_id, const std::vector<GroundingSource>& sources);
// "run:note" {message, runId}.
void send_note(App& app, uint64_t run_id, const std::string& message);
// How a run that answered ended, as "run:done" carries it.
struct RunDone {
  uint64_t ms = 0;
  std::optional<uint32_t> coffee = std::nullopt;  // the number of the coffee prompt, when one shows
  SavedEstimate saved = {};
  bool rate = false;  // ask for a rating
};

// "run:done" {coffee, ms, rate, runId, saved: {seconds, words, writing}}; no coffee is null.
void send_done(App& app, uint64_t run_id, const RunDone& done);
// "run:done" {ms, runId}: the end of an inline answer shown in the window instead.
void send_inline_done(App& app, uint64_t run_id, uint64_t ms);
// "run:error" {kind, message, runId, title}.
void send_error(App& app, uint64_t run_id, const std::string& kind, const std::string& title,
                const std::string& message);

}  // namespace velorin
