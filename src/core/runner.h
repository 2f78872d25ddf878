#pragma once
// Run identifiers and cancellation: at most one run is live, and beginning a run stops the one
// before it at once.
#include <cstdint>
#include <optional>
#include <stop_token>

#include "base/guarded.h"

namespace velorin {

struct Runner {
  uint64_t counter = 0;                   // the last identifier handed out
  std::optional<std::stop_source> token;  // the latest run's
};

struct RunTicket {
  uint64_t run_id;
  std::stop_source token;
};

RunTicket begin_run(Guarded<Runner>& runner);
bool is_current_run(Guarded<Runner>& runner, uint64_t run_id);
void cancel_run(Guarded<Runner>& runner, uint64_t run_id);

}  // namespace velorin
