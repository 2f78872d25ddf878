/*
 * Plays an app store from results a test sets in advance, and lists the requests made so the test
 * can check them. Nothing is installed or rated.
 */
#include "platform/fake/store.h"

namespace velorin::fake {

// The other calls do not look at this flag: they record and answer even while it is false.
bool FakeStore::available() {
  std::lock_guard lock(mutex_);
  return available_;
}

Result<std::optional<StoreUpdate>> FakeStore::check_update() {
  std::lock_guard lock(mutex_);
  calls_.push_back("check");
  return update_;
}

Result<bool> FakeStore::install_silently() {
  std::lock_guard lock(mutex_);
  calls_.push_back("install_silently");
  // The same result serves install_update(); the recorded text tells the two apart.
  return installed_;
}

Result<bool> FakeStore::install_update(NativeWindow owner) {
  std::lock_guard lock(mutex_);
  calls_.push_back("install owner=" + std::to_string(owner));
  return installed_;
}

Status<> FakeStore::request_rating(NativeWindow owner) {
  std::lock_guard lock(mutex_);
  calls_.push_back("rating owner=" + std::to_string(owner));
  // Copied out, not used up, so repeated requests get the same answer until a test sets another.
  return rating_;
}

void FakeStore::set_available(bool available) {
  std::lock_guard lock(mutex_);
  available_ = available;
}

void FakeStore::set_update(Result<std::optional<StoreUpdate>> update) {
  std::lock_guard lock(mutex_);
  update_ = std::move(update);
}

void FakeStore::set_install_result(Result<bool> installed) {
  std::lock_guard lock(mutex_);
  installed_ = std::move(installed);
}

void FakeStore::set_rating_result(Status<> result) {
  std::lock_guard lock(mutex_);
  rating_ = std::move(result);
}

std::vector<std::string> FakeStore::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

}  // namespace velorin::fake
