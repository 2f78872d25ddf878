#pragma once
// What a foreground port offers when the desktop can tell of changes of the window in front,
// so that a watcher need not poll. A port that has it implements this beside `Foreground`.
#include <stop_token>

#include "platform/clock.h"

namespace velorin {

class ForegroundChanges {
 public:
  virtual ~ForegroundChanges() = default;
  // Returns once the window in front may have changed: where the desktop tells of changes, when
  // it does; elsewhere after `poll` on `clock`. False once `stop` is requested. One thread at a
  // time.
  virtual bool wait_for_change(Clock& clock, Duration poll, std::stop_token stop) = 0;
};

}  // namespace velorin
