#pragma once
#include "platform/resolver.h"

namespace velorin::linux_desktop {

// getaddrinfo for stream sockets, so each address comes once, not once per socket type.
class GetaddrinfoResolver final : public Resolver {
 public:
  Result<std::vector<IpAddress>, std::string> resolve(const std::string& host) override;
};

}  // namespace velorin::linux_desktop
