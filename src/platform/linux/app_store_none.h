#pragma once
// Linux installs have no application store: updates come through the program's own updater.
#include "platform/app_store.h"

namespace velorin {

class NoAppStore final : public AppStore {
 public:
  bool available() override { return false; }
  Result<std::optional<AppStoreUpdate>> check_update() override;
  Result<bool> install_silently() override;
  Result<bool> install_update(NativeWindow owner) override;
  Status<> request_rating(NativeWindow owner) override;
};

}  // namespace velorin
