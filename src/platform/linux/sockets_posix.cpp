// The socket calls of platform/sockets.h on BSD sockets.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "platform/sockets.h"

namespace velorin {

// Both the family and the length must fit, otherwise the result is nullopt. Copying into a local
// struct avoids reading through a misaligned pointer. The address stays in network order, while
// the port becomes a host number: bytes 0x01 0xBB give 443.
std::optional<SocketAddress> read_socket_address(int family, const void* address, size_t length) {
  SocketAddress out;
  if (family == AF_INET && length >= sizeof(sockaddr_in)) {
    sockaddr_in in;
    std::memcpy(&in, address, sizeof in);
    std::memcpy(out.bytes.data(), &in.sin_addr, 4);
    out.port = ntohs(in.sin_port);
    return out;
  }
  if (family == AF_INET6 && length >= sizeof(sockaddr_in6)) {
    sockaddr_in6 in6;
    std::memcpy(&in6, address, sizeof in6);
    out.v6 = true;
    std::memcpy(out.bytes.data(), &in6.sin6_addr, 16);
    out.port = ntohs(in6.sin6_port);
    return out;
  }
  return std::nullopt;
}

// The flag is set as the socket is created, so another thread's fork and exec cannot slip in
// between. Failure returns -1 with errno set.
int open_socket_not_inherited(int family, int type, int protocol) {
  return ::socket(family, type | SOCK_CLOEXEC, protocol);
}

}  // namespace velorin
