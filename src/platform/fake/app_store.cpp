/*
 * Answers the store calls with results that a test scripted beforehand and logs the requests in
 * the order they came. Setters and calls share one mutex, so a test can change the script while
 * another thread asks. A scripted result is not used up: it answers each later call until a setter
 * replaces it.
 */
#include "platform/fake/app_store.h"

namespace velorin::fake {

// Leaves no entry in the log, so calls() does not tell whether availability was asked.
bool FakeAppStore::available() {
  std::lock_guard lock(mutex_);
  return available_;
}

Result<std::optional<AppStoreUpdate>> FakeAppStore::check_update() {
  std::lock_guard lock(mutex_);
  calls_.add("check");
  return update_;
}

Result<bool> FakeAppStore::install_silently() {
  std::lock_guard lock(mutex_);
  calls_.add("install_silently");
  return installed_;
}

Result<bool> FakeAppStore::install_update(NativeWindow owner) {
  std::lock_guard lock(mutex_);
  calls_.add("install owner=" + std::to_string(owner));
  return installed_;
}

Status<> FakeAppStore::request_rating(NativeWindow owner) {
  std::lock_guard lock(mutex_);
  calls_.add("rating owner=" + std::to_string(owner));
  return rating_;
}

void FakeAppStore::set_available(bool available) {
  std::lock_guard lock(mutex_);
  available_ = available;
}

void FakeAppStore::set_update(Result<std::optional<AppStoreUpdate>> update) {
  std::lock_guard lock(mutex_);
  update_ = std::move(update);
}

void FakeAppStore::set_install_result(Result<bool> installed) {
  std::lock_guard lock(mutex_);
  installed_ = std::move(installed);
}

void FakeAppStore::set_rating_result(Status<> result) {
  std::lock_guard lock(mutex_);
  rating_ = std::move(result);
}

std::vector<std::string> FakeAppStore::calls() const {
  return calls_.lines();
}

}  // namespace velorin::fake
