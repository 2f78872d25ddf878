#include "net/public_host.h"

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
  bool first80_zero = true;
  for (int i = 0; i < 10; ++i) first80_zero = first80_zero && b[i] == 0;
  if (first80_zero && b[10] == 0xFF && b[11] == 0xFF)
    return is_public_v4(uint32_t{b[12]} << 24 | uint32_t{b[13]} << 16 | uint32_t{b[14]} << 8 |
                        b[15]);
  bool first120_zero =
      first80_zero && b[10] == 0 && b[11] == 0 && b[12] == 0 && b[13] == 0 && b[14] == 0;
  if (first120_zero && (b[15] == 0 || b[15] == 1)) return false;  // :: and ::1
  if ((b[0] & 0xFE) == 0xFC) return false;                        // fc00::/7
  if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return false;        // fe80::/10
  if (b[0] == 0xFF) return false;                                 // ff00::/8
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
