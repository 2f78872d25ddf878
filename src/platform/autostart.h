#pragma once
// Starting the program at the user's login.
#include "base/result.h"

namespace velorin {

class Autostart {
 public:
  virtual ~Autostart() = default;
  // Installed through a store that manages starting at login itself.
  virtual bool is_packaged() = 0;
  virtual Status<> enable() = 0;
  virtual Status<> disable() = 0;
};

}  // namespace velorin
