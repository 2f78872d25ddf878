#pragma once
// Starting the program at the user's login.
#include <optional>

#include "base/image_codec.h"
#include "base/result.h"

namespace velorin {

class Autostart {
 public:
  virtual ~Autostart() = default;
  // Installed through a store that manages starting at login itself.
  virtual bool is_packaged() = 0;
  virtual Status<> enable() = 0;
  virtual Status<> disable() = 0;
  // The application icon the start-at-login entry shows from the next enable() on.
  virtual void set_icon(const std::optional<RgbaImage>& icon) { (void)icon; }
};

}  // namespace velorin
