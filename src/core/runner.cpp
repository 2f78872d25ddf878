/*
 * Numbers runs under one lock, so counter and token change together.
 */
#include "core/runner.h"

namespace velorin {

RunTicket begin_run(Guarded<Runner>& runner) {
  auto r = runner.lock();
  if (auto previous = std::exchange(r->token, std::nullopt)) previous->request_stop();
  ++r->counter;
  std::stop_source token;
  // Copies share one stop state, so stopping this one reaches the ticket's.
  r->token = token;
  return {r->counter, token};
}

bool is_current_run(Guarded<Runner>& runner, uint64_t run_id) {
  return runner.lock()->counter == run_id;
}

void cancel_run(Guarded<Runner>& runner, uint64_t run_id) {
  auto r = runner.lock();
  // Once run 4 has begun, a late cancel of run 3 does nothing.
  if (r->counter == run_id && r->token) r->token->request_stop();
}

}  // namespace velorin
