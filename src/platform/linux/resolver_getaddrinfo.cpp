/*
 * Looks up a host name with the system resolver and returns its IPv4 and IPv6 addresses in the
 * order the system gave them, or the resolver's own error text.
 */
#include "platform/linux/resolver_getaddrinfo.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

namespace velorin::linux_desktop {

Result<std::vector<IpAddress>, std::string> GetaddrinfoResolver::resolve(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &list);
  if (rc != 0) return fail(std::string(gai_strerror(rc)));
  std::vector<IpAddress> out;
  for (const addrinfo* a = list; a; a = a->ai_next) {
    IpAddress ip;
    // The length is checked before the cast, so the address is read only from an entry long enough
    // to hold it. The bytes are copied as they stand, in network order.
    if (a->ai_family == AF_INET && a->ai_addrlen >= sizeof(sockaddr_in)) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
      ip.family = IpAddress::Family::V4;
      std::memcpy(ip.bytes.data(), &in->sin_addr, 4);
    } else if (a->ai_family == AF_INET6 && a->ai_addrlen >= sizeof(sockaddr_in6)) {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(a->ai_addr);
      ip.family = IpAddress::Family::V6;
      std::memcpy(ip.bytes.data(), &in6->sin6_addr, 16);
    } else {
      // An entry of another family, or too short, is passed over, so a successful lookup can still
      // give an empty list.
      continue;
    }
    out.push_back(ip);
  }
  freeaddrinfo(list);
  return out;
}

}  // namespace velorin::linux_desktop
