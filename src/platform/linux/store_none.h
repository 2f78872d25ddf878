#pragma once
// Linux installs have no application store: updates come through the program's own updater.
#include "platform/store.h"

namespace velorin {

class NoStore final : public Store {
 public:
  bool available() override { return false; }
  Result<std::optional<StoreUpdate>> check_update() override;
  Status<> install_update(bool with_window) override;
  Status<> request_rating() override;
};

}  // namespace velorin
