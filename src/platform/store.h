#pragma once
// The application store through which a packaged install updates itself and is rated. On a
// system without one every call reports that nothing is there.
#include <optional>
#include <string>

#include "base/result.h"

namespace velorin {

struct StoreUpdate {
  std::string version;
};

class Store {
 public:
  virtual ~Store() = default;
  virtual bool available() = 0;
  virtual Result<std::optional<StoreUpdate>> check_update() = 0;
  virtual Status<> install_update(bool with_window) = 0;
  virtual Status<> request_rating() = 0;
};

}  // namespace velorin
