#pragma once
// Which hosts a link may lead to: public hosts on the internet only, never the user's machine,
// home or company network.
#include <string_view>

#include "base/ip_address.h"

namespace velorin {

// The one home-router name refused although it has a dot and no local suffix.
inline constexpr std::string_view kRouterLocalName = "fritz.box";

// False for this-network, private, loopback, link-local, shared (carrier-grade NAT),
// documentation and multicast-or-above IPv4 ranges, for ::, ::1, fc00::/7, fe80::/10,
// ff00::/8 and the local NAT64 prefix 64:ff9b:1::/48. An IPv6 address that carries an IPv4 one
// (IPv4-mapped ::ffff:0:0/96, IPv4-compatible ::/96, NAT64 64:ff9b::/96, 6to4 2002::/16) is
// judged as that IPv4 address.
bool is_public_ip(const IpAddress& address);

// A host as a URL parser serialises it: a name, an IPv4 address or an IPv6 address with or
// without brackets. Trailing dots and letter case do not matter; a name with a label that
// begins or ends with "-" is refused.
bool is_public_host(std::string_view host);

}  // namespace velorin
