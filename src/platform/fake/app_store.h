#pragma once
// The package store, scripted.
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/app_store.h"
#include "platform/fake/port_log.h"

namespace velorin::fake {

// No store until a test says there is one; then every call answers as the test scripted it
// and is recorded, with the owner window it was given.
class FakeAppStore final : public AppStore {
 public:
  bool available() override;
  Result<std::optional<AppStoreUpdate>> check_update() override;
  Result<bool> install_silently() override;
  Result<bool> install_update(NativeWindow owner) override;
  Status<> request_rating(NativeWindow owner) override;

  void set_available(bool available);
  void set_update(Result<std::optional<AppStoreUpdate>> update);
  void set_install_result(Result<bool> installed);  // for both kinds of installation
  void set_rating_result(Status<> result);
  // "check", "install_silently", "install owner=<n>", "rating owner=<n>", in order.
  std::vector<std::string> calls() const;

 private:
  mutable std::mutex mutex_;
  bool available_ = false;
  Result<std::optional<AppStoreUpdate>> update_ = std::optional<AppStoreUpdate>{};
  Result<bool> installed_ = false;
  Status<> rating_ = ok();
  PortLog calls_;
};

}  // namespace velorin::fake
