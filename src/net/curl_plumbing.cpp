#include "net/curl_plumbing.h"

#include <mutex>

#include "base/text.h"
#include "platform/sockets.h"

namespace velorin {

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

int read_status_code(std::string_view status_line) {
  const size_t space = status_line.find(' ');
  if (space == std::string_view::npos) return 0;
  int status = 0;
  for (size_t i = space + 1; i < status_line.size() && i < space + 4; ++i) {
    const char c = status_line[i];
    if (c < '0' || c > '9') break;
    status = status * 10 + (c - '0');
  }
  return status;
}

HeaderLine HeadReader::read(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    head = HttpHead{};
    head.status = read_status_code(line);
    return HeaderLine::Status;
  }
  if (line.empty()) return HeaderLine::End;
  if (line.front() == ' ' || line.front() == '\t') {
    if (head.headers.empty()) return HeaderLine::Other;
    auto& value = head.headers.back().second;  // an obsolete folded line continues the last
    value += ' ';
    value += trim_ascii(line);
    return HeaderLine::Field;
  }
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return HeaderLine::Other;
  head.headers.emplace_back(ascii_lower(trim_ascii(line.substr(0, colon))),
                            std::string(trim_ascii(line.substr(colon + 1))));
  return HeaderLine::Field;
}

std::optional<IpAddress> curl_socket_address(const curl_sockaddr& address) {
  const std::optional<SocketAddress> read =
      read_socket_address(address.family, &address.addr, address.addrlen);
  if (!read) return std::nullopt;
  IpAddress ip;
  ip.family = read->v6 ? IpAddress::Family::V6 : IpAddress::Family::V4;
  ip.bytes = read->bytes;
  ip.port = read->port;
  return ip;
}

curl_socket_t open_curl_socket(const curl_sockaddr& address) {
  return open_socket_not_inherited(address.family, address.socktype, address.protocol);
}

}  // namespace velorin
