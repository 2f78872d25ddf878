#pragma once
// Linux installs have no application store: updates come through the program's own updater.
#include "platform/store.h"

namespace velorin {

class NoStore final : public Store {
 public:
  bool available() override { return false; }
  Result<std::optional<StoreUpdate>> check_update() override;
  Result<bool> install_silently() override;
  Result<bool> install_update(NativeWindow owner) override;
  Status<> request_rating(NativeWindow owner) override;
};

}  // namespace velorin
