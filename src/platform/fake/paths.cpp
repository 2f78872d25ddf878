/*
 * Gives the data folder under the root, or nothing while set unavailable; the path is built, not
 * created.
 */
#include "platform/fake/paths.h"

namespace velorin::fake {

std::optional<std::filesystem::path> FakePaths::data_dir() {
  std::lock_guard lock(mutex_);
  if (unavailable_) return std::nullopt;
  return root_ / "config" / "com.lurvik.velorin";
}

void FakePaths::set_data_dir_unavailable(bool unavailable) {
  std::lock_guard lock(mutex_);
  unavailable_ = unavailable;
}

}  // namespace velorin::fake
