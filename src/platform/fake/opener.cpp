/*
 * Records addresses and files in one list, in call order; while a failure message is set, openings
 * fail and leave no record.
 */
#include "platform/fake/opener.h"

namespace velorin::fake {

Status<> FakeOpener::open_url(const std::string& url) {
  std::lock_guard lock(mutex_);
  if (failure_) return fail(*failure_);
  opened_.push_back(url);
  return ok();
}

Status<> FakeOpener::open_file(const std::string& path) {
  std::lock_guard lock(mutex_);
  if (failure_) return fail(*failure_);
  opened_.push_back(path);
  return ok();
}

// Passing std::nullopt lets openings succeed again; the list is kept.
void FakeOpener::fail_opening(std::optional<std::string> message) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(message);
}

std::vector<std::string> FakeOpener::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

}  // namespace velorin::fake
