/*
 * Maps an ApiError to one closing event: code and title follow from its kind alone, the hint from
 * the whole error.
 */
#include "pipeline/run_errors.h"

#include "pipeline/run_events.h"

namespace velorin {

void report_run_error(App& app, uint64_t run_id, const ApiError& error) {
  send_error(app, run_id, std::string(api_error_code(error.kind)),
             std::string(api_error_title(error.kind)), error_hint(error));
}

}  // namespace velorin
