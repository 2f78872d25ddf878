#pragma once
// The one URL parser of the program: the WHATWG URL standard's state machine, host parser
// (domains through IDNA, IPv4 number forms, IPv6) and serialisation. Everything that handles a
// web address (link recognition, the link client, navigation guards) goes through it, so they
// all agree on what host a text names.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velorin::url {

enum class HostKind { Absent, Empty, Domain, Opaque, IPv4, IPv6 };

class Url {
 public:
  const std::string& scheme() const { return scheme_; }
  const std::string& username() const { return username_; }
  const std::string& password() const { return password_; }
  // The serialised host ("[...]" around IPv6), "" when there is none.
  const std::string& host() const { return host_; }
  HostKind host_kind() const { return host_kind_; }
  bool has_host() const { return host_kind_ != HostKind::Absent; }
  // Absent when the port is the scheme's default or not given.
  std::optional<uint16_t> port() const { return port_; }
  // The port to connect to: the explicit one or the scheme's default (0 when neither).
  uint16_t effective_port() const;
  bool special() const;
  // The serialised path ("/a/b", or the opaque path as it is).
  std::string path() const;
  // Without the leading '?' / '#'.
  const std::optional<std::string>& query() const { return query_; }
  const std::optional<std::string>& fragment() const { return fragment_; }
  // The whole serialisation.
  std::string href() const;
  // href() without the fragment.
  std::string href_without_fragment() const;

 private:
  friend class Parser;
  std::string scheme_;
  std::string username_;
  std::string password_;
  std::string host_;
  HostKind host_kind_ = HostKind::Absent;
  std::optional<uint16_t> port_;
  bool opaque_path_ = false;
  std::string opaque_;
  std::vector<std::string> segments_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// Parses `input` (UTF-8; invalid sequences read as U+FFFD) against an optional base.
std::optional<Url> parse(std::string_view input, const Url* base = nullptr);
// Resolves a reference such as a Location header against the URL it came from.
std::optional<Url> resolve(const Url& base, std::string_view reference);

// The standard's host parser on its own, as for a special URL: the serialised host or none.
std::optional<std::string> parse_host(std::string_view input);
// An IPv4 address in any of the forms the host parser accepts ("0x7f.1", "2130706433").
std::optional<uint32_t> parse_ipv4(std::string_view input);
// An IPv6 address without brackets.
std::optional<std::array<uint16_t, 8>> parse_ipv6(std::string_view input);
std::string serialize_ipv4(uint32_t address);
std::string serialize_ipv6(const std::array<uint16_t, 8>& address);
// The domain-to-ASCII step (UTS #46 through ICU) with the standard's non-strict flags.
std::optional<std::string> domain_to_ascii(std::string_view domain);

// application/x-www-form-urlencoded: '&'-separated pairs, '+' as space, percent-decoded.
std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view input);
std::string percent_decode(std::string_view input);

}  // namespace velorin::url
