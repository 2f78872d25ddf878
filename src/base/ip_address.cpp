/*
 * Converts IP addresses between integers, 16-bit pieces, text and the network-order bytes that
 * IpAddress stores. Text is tried as a dotted quad here, then handed to the IPv6 parser of the url
 * module, whose serializers also write the text form.
 */
#include "base/ip_address.h"

#include "base/url.h"

namespace velorin {

IpAddress IpAddress::v4(uint32_t address) {
  IpAddress a;
  a.family = Family::V4;
  // Highest byte first: 0x7F000001 is stored as 127, 0, 0, 1. The other twelve bytes stay zero,
  // which same_address relies on as it compares all sixteen.
  for (int i = 0; i < 4; ++i) a.bytes[i] = static_cast<uint8_t>(address >> (24 - 8 * i));
  return a;
}

IpAddress IpAddress::v6(const std::array<uint16_t, 8>& pieces) {
  IpAddress a;
  a.family = Family::V6;
  for (int i = 0; i < 8; ++i) {
    a.bytes[2 * i] = static_cast<uint8_t>(pieces[i] >> 8);
    a.bytes[2 * i + 1] = static_cast<uint8_t>(pieces[i]);
  }
  return a;
}

uint32_t IpAddress::v4_value() const {
  return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
}

std::string IpAddress::text() const {
  if (family == Family::V4) return url::serialize_ipv4(v4_value());
  std::array<uint16_t, 8> pieces;
  for (int i = 0; i < 8; ++i)
    pieces[i] = static_cast<uint16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
  return url::serialize_ipv6(pieces);
}

namespace {

std::optional<uint32_t> parse_dotted_quad(std::string_view s) {
  uint32_t value = 0;
  int parts = 0;
  size_t i = 0;
  while (parts < 4) {
    if (parts > 0) {
      if (i >= s.size() || s[i] != '.') return std::nullopt;
      ++i;
    }
    // At most three digits are taken, so a fourth one is met where a dot or the end must be and
    // fails the parse.
    size_t start = i;
    unsigned part = 0;
    while (i < s.size() && i - start < 3 && s[i] >= '0' && s[i] <= '9')
      part = part * 10 + (s[i++] - '0');
    if (i == start || part > 255) return std::nullopt;
    value = value << 8 | part;
    ++parts;
  }
  if (i != s.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<IpAddress> parse_ip_address(std::string_view text) {
  if (auto v4 = parse_dotted_quad(text)) return IpAddress::v4(*v4);
  if (text.find(':') == std::string_view::npos) return std::nullopt;
  if (auto v6 = url::parse_ipv6(text)) return IpAddress::v6(*v6);
  return std::nullopt;
}

}  // namespace velorin
