#include "net/public_host.h"

#include <algorithm>
#include <string>

#include "base/text.h"
#include "base/url.h"

namespace velorin {

namespace {

bool in_v4(uint32_t a, uint32_t net, int bits) {
  const uint32_t mask = bits == 0 ? 0 : ~uint32_t{0} << (32 - bits);
  return (a & mask) == net;
}

bool is_public_v4(uint32_t a) {
  struct Range {
    uint32_t net;
    int bits;
  };
  static constexpr Range kRefused[] = {
      {0x00000000, 8},   // this network
      {0x0A000000, 8},   // private
      {0xAC100000, 12},  // private
      {0xC0A80000, 16},  // private
      {0x7F000000, 8},   // loopback
      {0xA9FE0000, 16},  // link-local
      {0x64400000, 10},  // shared address space
      {0xC0000200, 24},  // documentation
      {0xC6336400, 24},  // documentation
      {0xCB007100, 24},  // documentation
      {0xE0000000, 3},   // multicast, reserved, broadcast
  };
  for (const auto& r : kRefused)
    if (in_v4(a, r.net, r.bits)) return false;
  return true;
}

}  // namespace

bool is_public_ip(const IpAddress& address) {
  if (address.family == IpAddress::Family::V4) return is_public_v4(address.v4_value());
  const auto& b = address.bytes;
  const auto v4_at = [&](int i) {
    return uint32_t{b[i]} << 24 | uint32_t{b[i + 1]} << 16 | uint32_t{b[i + 2]} << 8 | b[i + 3];
  };
  const auto zero = [&](int from, int to) {
    for (int i = from; i < to; ++i)
      if (b[i] != 0) return false;
    return true;
  };
  // Forms that carry an IPv4 address reach that address (through the host's own stack, a
  // NAT64 translator or a 6to4 relay), so they are judged by it.
  if (zero(0, 10) && b[10] == 0xFF && b[11] == 0xFF) return is_public_v4(v4_at(12));  // mapped
  if (zero(0, 12)) {
    if (zero(12, 15) && (b[15] == 0 || b[15] == 1)) return false;  // :: and ::1
    return is_public_v4(v4_at(12));                                // IPv4-compatible
  }
  if (b[0] == 0x00 && b[1] == 0x64 && b[2] == 0xFF && b[3] == 0x9B) {
    if (zero(4, 12)) return is_public_v4(v4_at(12));  // 64:ff9b::/96, the well-known NAT64
    // 64:ff9b:1::/48 is for NAT64 inside one network: whatever it carries is local.
    if (b[4] == 0x00 && b[5] == 0x01) return false;
  }
  if (b[0] == 0x20 && b[1] == 0x02) return is_public_v4(v4_at(2));  // 2002::/16, 6to4
  if ((b[0] & 0xFE) == 0xFC) return false;                          // fc00::/7
  if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return false;          // fe80::/10
  if (b[0] == 0xFF) return false;                                   // ff00::/8
  return true;
}

bool is_public_host(std::string_view host) {
  while (!host.empty() && host.back() == '.') host.remove_suffix(1);
  while (!host.empty() && (host.front() == '[' || host.front() == ']')) host.remove_prefix(1);
  while (!host.empty() && (host.back() == '[' || host.back() == ']')) host.remove_suffix(1);
  const std::string h = ascii_lower(host);

  if (auto ip = parse_ip_address(h)) {
    // A dotted quad is also read the way a URL parser reads it (leading zeros as octal), and
    // both readings must be public, so no spelling of a local address slips through.
    if (auto loose = url::parse_ipv4(h); loose && !is_public_v4(*loose)) return false;
    return is_public_ip(*ip);
  }
  // Shorthand IPv4 forms ("127.1", "0x7f.0.0.1") are connected to as the address they stand for.
  if (auto loose = url::parse_ipv4(h)) return is_public_v4(*loose);

  if (h.find('.') == std::string::npos) return false;
  // Not a name the DNS can hold; libcurl would also read a pinned address list for a name that
  // begins with "-" as a removal and then look the name up itself.
  for (size_t start = 0; start <= h.size();) {
    const size_t end = std::min(h.find('.', start), h.size());
    const std::string_view label = std::string_view(h).substr(start, end - start);
    if (!label.empty() && (label.front() == '-' || label.back() == '-')) return false;
    start = end + 1;
  }
  if (h == kRouterLocalName) return false;
  static constexpr std::string_view kLocalSuffixes[] = {
      ".localhost", ".local",    ".lan",  ".internal", ".home.arpa",
      ".home",      ".intranet", ".corp", ".private",
  };
  for (auto suffix : kLocalSuffixes)
    if (h.ends_with(suffix)) return false;
  return true;
}

}  // namespace velorin
