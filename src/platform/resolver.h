#pragma once
// The operating system's name resolver. Blocking: callers run it on the blocking-work pool.
#include <string>
#include <vector>

#include "base/ip_address.h"
#include "base/result.h"

namespace velorin {

class Resolver {
 public:
  virtual ~Resolver() = default;
  // Every address the system gives for `host`, in its order (ports 0); on failure the system's
  // own error text.
  virtual Result<std::vector<IpAddress>, std::string> resolve(const std::string& host) = 0;
};

}  // namespace velorin
