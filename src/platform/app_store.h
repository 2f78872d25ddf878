#pragma once
// The application store through which a packaged install updates itself and is rated. On a
// system without one every call reports that nothing is there.
#include <optional>
#include <string>

#include "base/result.h"
#include "platform/windows.h"

namespace velorin {

struct AppStoreUpdate {
  std::string version;  // "major.minor.build" of the package, plain decimals
};

class AppStore {
 public:
  virtual ~AppStore() = default;
  virtual bool available() = 0;
  // The first update the store lists for this app, or nothing.
  virtual Result<std::optional<AppStoreUpdate>> check_update() = 0;
  // Downloads and installs every listed update without asking, when the store allows that.
  // True when the store reports the installation completed.
  virtual Result<bool> install_silently() = 0;
  // Downloads and installs every listed update, the store's dialog owned by `owner` (0: none).
  // True when the store reports the installation completed; false when nothing was installed.
  virtual Result<bool> install_update(NativeWindow owner) = 0;
  // Shows the store's rate-and-review dialog owned by `owner` (0: none) until it is closed.
  virtual Status<> request_rating(NativeWindow owner) = 0;
};

}  // namespace velorin
