#pragma once
// The real desktop: every port on GTK, WebKitGTK, X11 and libsecret, made once on the main
// thread.
#include <memory>
#include <string>
#include <vector>

#include "base/config.h"
#include "base/result.h"
#include "platform/linux/views.h"
#include "platform/platform.h"

namespace velorin::linux_desktop {

class LinuxPlatform {
 public:
  // Opens the display; fails when there is none (the program needs an X11 session).
  static Result<std::unique_ptr<LinuxPlatform>> open(const Config& config,
                                                     std::vector<std::string> args);
  ~LinuxPlatform();
  Platform ports();
  // The real window host and article reader, for callers that look inside them (tests): each
  // loads the web views.
  ViewHost& windows();
  Readability& readability();

  struct Parts;

 private:
  explicit LinuxPlatform(std::unique_ptr<Parts> parts);
  std::unique_ptr<Parts> parts_;
};

}  // namespace velorin::linux_desktop
