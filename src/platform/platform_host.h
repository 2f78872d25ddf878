#pragma once
// The platform the program runs on, opened once: the build compiles one platform folder
// (CMake's VELORIN_PLATFORM: linux/), and that folder's open_platform makes its host.
#include <memory>
#include <string>
#include <vector>

#include "base/config.h"
#include "base/result.h"
#include "platform/platform.h"

namespace velorin {

class PlatformHost;

// On the main thread; fails, with the message the program ends with, when the desktop the
// platform needs is not there.
Result<std::unique_ptr<PlatformHost>> open_platform(const Config& config,
                                                    std::vector<std::string> args);

// What owns the platform's ports for the program's life.
class PlatformHost {
 public:
  virtual ~PlatformHost() = default;
  // The ports, each owned here; valid while this lives.
  virtual Platform ports() = 0;
  // The real window host and article reader, for callers that look inside them (tests, the
  // benchmarks).
  virtual WindowHost& windows() = 0;
  virtual Readability& readability() = 0;
};

}  // namespace velorin
