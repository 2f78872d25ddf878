#include "net/public_host.h"

#include <gtest/gtest.h>

namespace velorin {
namespace {

// Every refused range at both of its edges and the first public address beyond each edge.
TEST(PublicHost, RangeEdgesBothFamilies) {
  struct Case {
    const char* host;
    bool is_public;
  } cases[] = {
      {"0.0.0.0", false},
      {"0.255.255.255", false},
      {"1.0.0.0", true},
      {"9.255.255.255", true},
      {"10.0.0.0", false},
      {"10.255.255.255", false},
      {"11.0.0.0", true},
      {"100.63.255.255", true},
      {"100.64.0.0", false},
      {"100.127.255.255", false},
      {"100.128.0.1", true},
      {"126.255.255.255", true},
      {"127.0.0.0", false},
      {"127.255.255.255", false},
      {"128.0.0.0", true},
      {"169.253.255.255", true},
      {"169.254.0.0", false},
      {"169.254.255.255", false},
      {"169.255.0.0", true},
      {"172.15.255.255", true},
      {"172.16.0.0", false},
      {"172.31.255.255", false},
      {"172.32.0.0", true},
      {"192.0.0.1", true},
      {"192.0.1.255", true},
      {"192.0.2.0", false},
      {"192.0.2.255", false},
      {"192.0.3.0", true},
      {"192.167.255.255", true},
      {"192.168.0.0", false},
      {"192.168.255.255", false},
      {"192.169.0.0", true},
      {"198.18.0.1", true},
      {"198.51.99.255", true},
      {"198.51.100.0", false},
      {"198.51.100.255", false},
      {"198.51.101.0", true},
      {"203.0.112.255", true},
      {"203.0.113.0", false},
      {"203.0.113.255", false},
      {"203.0.114.0", true},
      {"223.255.255.255", true},
      {"224.0.0.0", false},
      {"255.255.255.255", false},
      // IPv6, with and without brackets.
      {"::", false},
      {"[::]", false},
      {"::1", false},
      {"[::1]", false},
      {"::1:0:0", true},
      {"fbff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", true},
      {"fc00::", false},
      {"fdff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", false},
      {"fe00::", true},
      {"fe7f:ffff:ffff:ffff:ffff:ffff:ffff:ffff", true},
      {"fe80::", false},
      {"[FEBF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF]", false},
      {"fec0::1", true},
      {"feff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", true},
      {"ff00::", false},
      {"ff02::1", false},
      {"2001:db8::1", true},
      {"[2606:4700::1111]", true},
      // IPv4-mapped addresses are judged as IPv4 (the other forms that carry one: below).
      {"[::ffff:10.0.0.1]", false},
      {"[::ffff:a00:1]", false},
      {"::ffff:127.0.0.1", false},
      {"::ffff:8.8.8.8", true},
      {"::ffff:100.64.0.0", false},
      {"::fffe:10.0.0.1", true},
      {"1:0:0:0:0:ffff:a00:1", true},
      // Not an address: five dotted numbers are a name.
      {"1.2.3.4.5", true},
      // Names: single labels, the router name, every local suffix, case and trailing dots.
      {"localhost", false},
      {"localhost.", false},
      {"printer", false},
      {"fritz.box", false},
      {"FRITZ.BOX.", false},
      {"my.fritz.box", true},
      {"a.localhost", false},
      {"nas.local", false},
      {"router.lan", false},
      {"ROUTER.LAN", false},
      {"db.internal", false},
      {"tv.home.arpa", false},
      {"pc.home", false},
      {"wiki.intranet", false},
      {"mail.corp", false},
      {"x.private", false},
      {"local", false},
      {"example.localx", true},
      {"lan.example.com", true},
      {"EXAMPLE.COM.", true},
      {"example.com..", true},
      {"example.com", true},
      {"xn--bcher-kva.example", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_public_host(c.host), c.is_public) << c.host;
}

// An IPv6 address that carries an IPv4 one reaches that address (the host's own stack, a NAT64
// translator, a 6to4 relay): it is judged by it, at the edges of each prefix.
TEST(PublicHost, Ipv6FormsCarryingAnIpv4AddressAreJudgedByIt) {
  struct Case {
    const char* host;
    bool is_public;
  } cases[] = {
      // IPv4-compatible, ::/96: the last 32 bits.
      {"::2", false},  // 0.0.0.2
      {"::10.0.0.1", false},
      {"[::a00:1]", false},
      {"::127.0.0.1", false},
      {"::192.168.1.1", false},
      {"::100.64.0.1", false},
      {"::ffff:ffff", false},  // 255.255.255.255
      {"::8.8.8.8", true},
      {"::100:0", true},  // 1.0.0.0
      // The well-known NAT64 prefix, 64:ff9b::/96: the last 32 bits.
      {"64:ff9b::a00:1", false},
      {"[64:ff9b::10.0.0.1]", false},
      {"64:ff9b::7f00:1", false},
      {"64:FF9B::C0A8:101", false},
      {"64:ff9b::169.254.169.254", false},
      {"64:ff9b::808:808", true},
      {"64:ff9b::1.1.1.1", true},
      // The local-use NAT64 prefix, 64:ff9b:1::/48: never public.
      {"64:ff9b:1::808:808", false},
      {"64:ff9b:1::a00:1", false},
      {"64:ff9b:1:ffff:ffff:ffff:ffff:ffff", false},
      {"64:ff9b:2::808:808", true},
      {"64:ff9a:ffff:ffff:ffff:ffff:a00:1", true},
      // 6to4, 2002::/16: bits 16 to 47.
      {"2002:a00:1::", false},
      {"2002:a00:1:ffff::1", false},
      {"[2002:7f00:1::1]", false},
      {"2002:c0a8:101::1", false},
      {"2002:ffff:ffff::", false},
      {"2002:808:808::1", true},
      {"2001:ffff:ffff::a00:1", true},
      {"2003:a00:1::", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_public_host(c.host), c.is_public) << c.host;
}

// A label may neither begin nor end with "-": not a DNS name, and a name that begins with one
// would slip past the pinned addresses of the link client.
TEST(PublicHost, NamesWithALabelBeginningOrEndingWithAHyphenAreRefused) {
  struct Case {
    const char* host;
    bool is_public;
  } cases[] = {
      {"-evil.example", false},     {"evil-.example", false},  {"www.-evil.example", false},
      {"www.evil-.example", false}, {"example.com-", false},   {"-.example", false},
      {"-EVIL.EXAMPLE.", false},    {"my-site.example", true}, {"a--b.example", true},
      {"x-1.y-2.example", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_public_host(c.host), c.is_public) << c.host;
}

// Short IPv4 spellings name the address a URL parser connects to, so they are judged as it.
TEST(PublicHost, ShorthandIpv4SpellingsAreJudgedAsTheAddress) {
  struct Case {
    const char* host;
    bool is_public;
  } cases[] = {
      {"127.1", false},    {"0x7f.0.0.1", false}, {"10.1", false},      {"0177.0.0.1", false},
      {"8.8.8.010", true}, {"1.2.3", true},       {"012.0.0.1", false},  // octal 10.0.0.1 to a URL
                                                                         // parser
  };
  for (const auto& c : cases) EXPECT_EQ(is_public_host(c.host), c.is_public) << c.host;
}

TEST(PublicHost, IpAddressTextRoundTrips) {
  for (const char* text : {"1.2.3.4", "::1", "2001:db8::1", "::ffff:a00:1", "fe80::1:2"}) {
    auto a = parse_ip_address(text);
    ASSERT_TRUE(a) << text;
    EXPECT_EQ(a->text(), text);
  }
  for (const char* text :
       {"1.2.3", "1.2.3.256", "1.2.3.4.", "[::1]", "::1%eth0", "example.com", ""})
    EXPECT_FALSE(parse_ip_address(text)) << text;
}

}  // namespace
}  // namespace velorin
