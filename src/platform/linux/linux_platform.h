#pragma once
// The real desktop: every port on GTK, WebKitGTK, X11 and libsecret, made once on the main
// thread.
#include <memory>
#include <string>
#include <vector>

#include "base/config.h"
#include "base/result.h"
#include "platform/linux/views.h"
#include "platform/platform_host.h"

namespace velorin::linux_desktop {

class LinuxPlatform final : public PlatformHost {
 public:
  // Opens the display; fails when there is none (the program needs an X11 session).
  static Result<std::unique_ptr<LinuxPlatform>> open(const Config& config,
                                                     std::vector<std::string> args);
  ~LinuxPlatform() override;
  Platform ports() override;
  // Each loads the web views.
  ViewHost& windows() override;
  Readability& readability() override;

  struct Parts;

 private:
  explicit LinuxPlatform(std::unique_ptr<Parts> parts);
  std::unique_ptr<Parts> parts_;
};

}  // namespace velorin::linux_desktop
