/*
 * Builds the JSON payloads of a run's events and hands them to emit_to_result, which posts them to
 * the main loop, so a call returns without waiting for the page. Nothing here checks that the run
 * is still current.
 */
#include "pipeline/run_events.h"

#include "base/json.h"
#include "pipeline/result_relay.h"

namespace velorin {

void send_text(App& app, uint64_t run_id, const std::string& chunk) {
  emit_to_result(app, run_id, "run:text", json{{"chunk", chunk}, {"runId", run_id}});
}

void send_sources(App& app, uint64_t run_id, const std::vector<GroundingSource>& sources) {
  // Starts as an array, so an empty `sources` goes out as [] and not as null.
  json list = json::array();
  for (const GroundingSource& s : sources) list.push_back({{"title", s.title}, {"uri", s.uri}});
  emit_to_result(app, run_id, "run:sources", json{{"runId", run_id}, {"sources", list}});
}

void send_note(App& app, uint64_t run_id, const std::string& message) {
  emit_to_result(app, run_id, "run:note", json{{"message", message}, {"runId", run_id}});
}

void send_done(App& app, uint64_t run_id, const RunDone& done) {
  const SavedEstimate& saved = done.saved;
  // A coffee number of 0 is sent as 0; only an absent one becomes null.
  emit_to_result(
      app, run_id, "run:done",
      json{{"coffee", done.coffee ? json(*done.coffee) : json(nullptr)},
           {"ms", done.ms},
           {"rate", done.rate},
           {"runId", run_id},
           {"saved",
            {{"seconds", saved.seconds}, {"words", saved.words}, {"writing", saved.writing}}}});
}

void send_inline_done(App& app, uint64_t run_id, uint64_t ms) {
  emit_to_result(app, run_id, "run:done", json{{"ms", ms}, {"runId", run_id}});
}

void send_error(App& app, uint64_t run_id, const std::string& kind, const std::string& title,
                const std::string& message) {
  // The relay matches this event name to keep the error even when the replay's text is full.
  emit_to_result(app, run_id, "run:error",
                 json{{"kind", kind}, {"message", message}, {"runId", run_id}, {"title", title}});
}

}  // namespace velorin
