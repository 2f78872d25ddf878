/*
 * Checks two helpers that turn what libcurl hands over into the program's own values: a reader of
 * response heads, and a decoder of socket addresses. Header lines go one at a time into a
 * HeadReader, which returns the kind of each line and gathers status and fields in its head, so
 * the order of the lines matters. Addresses are built as raw bytes in libcurl's own layout and
 * then decoded, with family, address and port compared to what went in.
 */
#include "net/curl_plumbing.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstring>

namespace velorin {
namespace {

// Feeds header lines as libcurl hands them over and says what each was.
std::vector<HeaderLine> feed(HeadReader& reader, const std::vector<std::string>& lines) {
  std::vector<HeaderLine> kinds;
  // The CRLF is added here, so an empty string in a list becomes the bare line that ends a head.
  for (const auto& line : lines) kinds.push_back(reader.read(line + "\r\n"));
  return kinds;
}

TEST(HeadReader, ReadsStatusAndFieldsAndJoinsFoldedLines) {
  HeadReader reader;
  const auto kinds =
      feed(reader, {"HTTP/1.1 200 OK", "Content-Type: text/html", "X-Long: first", " \tsecond part",
                    "\tthird", "Spaced Name  :  value  ", "no colon here", ""});
  EXPECT_EQ(kinds, (std::vector<HeaderLine>{
                       HeaderLine::Status, HeaderLine::Field, HeaderLine::Field, HeaderLine::Field,
                       HeaderLine::Field, HeaderLine::Field, HeaderLine::Other, HeaderLine::End}));
  EXPECT_EQ(reader.head.status, 200);
  // Names come out in lower case and values trimmed. Each fold's leading blanks shrink to one
  // space, so "first", " \tsecond part" and "\tthird" give "first second part third".
  EXPECT_EQ(reader.head.headers, (Headers{{"content-type", "text/html"},
                                          {"x-long", "first second part third"},
                                          {"spaced name", "value"}}));
}

// Each status line starts the head afresh: an interim answer's fields never reach the final.
TEST(HeadReader, StatusLineStartsANewHead) {
  HeadReader reader;
  feed(reader,
       {"HTTP/1.1 103 Early Hints", "Link: </s.css>", "", "HTTP/2 404 ", "Content-Length: 0", ""});
  EXPECT_EQ(reader.head.status, 404);
  EXPECT_EQ(reader.head.headers, (Headers{{"content-length", "0"}}));

  // A folded line with nothing before it in its head continues nothing.
  HeadReader fresh;
  EXPECT_EQ(fresh.read(" stray\r\n"), HeaderLine::Other);
  EXPECT_TRUE(fresh.head.headers.empty());
}

// Three digits at most are taken, so 2000000000000 reads as 200 and cannot overflow. A sign or a
// second space where a digit should stand gives 0, while a short 20 is kept as 20.
TEST(HeadReader, StatusCodeIsTheDigitsAfterTheFirstSpace) {
  struct Case {
    const char* line;
    int status;
  } cases[] = {
      {"HTTP/1.1 200 OK", 200},
      {"HTTP/2 301", 301},
      {"HTTP/1.0 404Not Found", 404},
      {"HTTP/1.1", 0},
      {"HTTP/1.1 +20 X", 0},
      {"HTTP/1.1  200 X", 0},
      {"HTTP/1.1 20", 20},
      {"HTTP/1.1 2000000000000 X", 200},
  };
  for (const auto& c : cases) EXPECT_EQ(read_status_code(c.line), c.status) << c.line;
}

// libcurl hands over a curl_sockaddr whose address runs on past the `addr` member, as long as
// its family needs: this buffer holds the largest.
struct CurlAddress {
  alignas(curl_sockaddr) unsigned char bytes[offsetof(curl_sockaddr, addr) +
                                             sizeof(sockaddr_storage)] = {};
  template <class Address>
  explicit CurlAddress(int family, const Address& address) {
    curl_sockaddr head{};
    head.family = family;
    head.addrlen = sizeof address;
    // Only the fields before `addr` come from the head; the address is then written at that offset
    // and may run past the declared member.
    std::memcpy(bytes, &head, offsetof(curl_sockaddr, addr));
    std::memcpy(bytes + offsetof(curl_sockaddr, addr), &address, sizeof address);
  }
  const curl_sockaddr& get() const { return *reinterpret_cast<const curl_sockaddr*>(bytes); }
};

CurlAddress socket_address(int family, const char* text, uint16_t port) {
  if (family == AF_INET6) {
    sockaddr_in6 in6{};
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(port);
    inet_pton(AF_INET6, text, &in6.sin6_addr);
    return CurlAddress(AF_INET6, in6);
  }
  sockaddr_in in4{};
  in4.sin_family = AF_INET;
  in4.sin_port = htons(port);
  inet_pton(AF_INET, text, &in4.sin_addr);
  return CurlAddress(AF_INET, in4);
}

TEST(CurlSocketAddress, DecodesBothFamiliesAndNothingElse) {
  struct Case {
    int family;
    const char* text;
    uint16_t port;
    IpAddress::Family decoded;
  } cases[] = {
      {AF_INET, "127.0.0.2", 8443, IpAddress::Family::V4},
      {AF_INET6, "2001:db8::5", 80, IpAddress::Family::V6},
  };
  for (const auto& c : cases) {
    // The temporary buffer lives until the end of this full expression, long enough for the
    // reference from get().
    auto ip = curl_socket_address(socket_address(c.family, c.text, c.port).get());
    ASSERT_TRUE(ip) << c.text;
    EXPECT_EQ(ip->family, c.decoded) << c.text;
    EXPECT_TRUE(ip->same_address(*parse_ip_address(c.text))) << c.text;
    EXPECT_EQ(ip->port, c.port) << c.text;
  }

  // A family other than the two internet ones must give no address at all.
  sockaddr other{};
  other.sa_family = AF_UNIX;
  EXPECT_FALSE(curl_socket_address(CurlAddress(AF_UNIX, other).get()));
}

}  // namespace
}  // namespace velorin
