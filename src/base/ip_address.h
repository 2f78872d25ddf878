#pragma once
// An IPv4 or IPv6 address as plain bytes, shared by the name resolver, the HTTP engines and the
// public-host rules.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velorin {

struct IpAddress {
  enum class Family : uint8_t { V4, V6 };
  Family family = Family::V4;
  // Network order; an IPv4 address uses the first four bytes.
  std::array<uint8_t, 16> bytes{};
  // The port of a socket address; 0 where only the address matters.
  uint16_t port = 0;

  static IpAddress v4(uint32_t address);
  static IpAddress v6(const std::array<uint16_t, 8>& pieces);
  uint32_t v4_value() const;
  // "a.b.c.d" or the compressed IPv6 form without brackets.
  std::string text() const;
  // The same address, whatever the ports.
  bool same_address(const IpAddress& other) const {
    return family == other.family && bytes == other.bytes;
  }
  bool operator==(const IpAddress&) const = default;
};

// The whole text as an address in a standard textual form: four dotted decimal numbers, or an
// IPv6 address (with "::" and an embedded dotted IPv4 tail allowed), no brackets.
std::optional<IpAddress> parse_ip_address(std::string_view text);

}  // namespace velorin
