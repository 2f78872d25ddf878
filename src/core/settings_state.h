#pragma once
// Changing the program's settings: the record in the shared state and its file, together.
#include <type_traits>

#include "base/result.h"
#include "core/app_state.h"
#include "core/settings.h"

namespace velorin {

// Runs `change` on the settings under their lock and writes the changed record while the lock
// is still held, so no other change falls between the two and the file ends with the last one.
// A `change` that returns bool returns false when it changed nothing: then nothing is written.
// The change stays in memory also when the write fails; the write's result is returned.
template <class Change>
Status<> change_settings(AppState& state, Change&& change) {
  auto settings = state.settings.lock();
  if constexpr (std::is_void_v<std::invoke_result_t<Change&, Settings&>>) {
    change(*settings);
  } else {
    if (!change(*settings)) return ok();
  }
  return write_settings(*settings, state.settings_path);
}

}  // namespace velorin
