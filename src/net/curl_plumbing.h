#pragma once
// What both libcurl clients (the engine and the link client) need alike: reading the header
// lines libcurl hands over, the address it is about to connect to, and libcurl's one-time set-up.
#include <curl/curl.h>

#include <optional>
#include <string_view>

#include "base/ip_address.h"
#include "net/http.h"

namespace velorin {

// libcurl's process-wide set-up, done on first use and never again.
void init_curl_once();

// What a header line was.
enum class HeaderLine {
  Status,  // "HTTP/…": a new response head begins (after an interim or a redirect one)
  Field,   // a header, or an obsolete folded line continuing the last one
  End,     // the empty line that ends a head
  Other,   // anything else, passed over
};

// Reads a response's header lines one by one, as libcurl's header callback receives them (line
// break included). Each status line starts a new head; only the one read last is in `head`.
class HeadReader {
 public:
  HeaderLine read(std::string_view line);
  HttpHead head;  // the head being read; names in lower case, values trimmed
};

// The status code of a status line: the (at most three) digits after its first space, 0 when
// there are none.
int read_status_code(std::string_view status_line);

// The IP address and port libcurl is about to open a socket for; nothing for another family.
std::optional<IpAddress> curl_socket_address(const curl_sockaddr& address);

// The socket libcurl asked for, not inherited by child programs.
curl_socket_t open_curl_socket(const curl_sockaddr& address);

}  // namespace velorin
