#pragma once
// What the program knows of updates while it runs: the latest update a check found, and the
// one installation that may run at a time.
#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include "base/guarded.h"

namespace velorin {

struct UpdateInfo {
  std::string version;
  std::optional<std::string> notes;
  friend bool operator==(const UpdateInfo&, const UpdateInfo&) = default;
};

struct UpdateState {
  // The latest finding; only a completed check replaces it, never written to disk.
  Guarded<std::optional<UpdateInfo>> pending;
  // Held by an installation from its download (or its last check of the package) to its end,
  // so that two installations never replace the program one after the other.
  std::mutex installing;
  // An installation succeeded and the program is ending: later attempts do nothing.
  std::atomic<bool> installed{false};
  // A version put in place of the program whose new build did not take over: the automatic
  // loop does not install it again while this process runs.
  Guarded<std::optional<std::string>> stranded;
};

}  // namespace velorin
