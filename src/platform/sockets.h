#pragma once
// The socket calls the HTTP engine makes itself: reading the address it is about to connect to,
// and opening the socket. Implemented per system (linux/sockets_posix.cpp).
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace velorin {

struct SocketAddress {
  bool v6 = false;
  std::array<uint8_t, 16> bytes{};  // the first 4 for IPv4
  uint16_t port = 0;
};

// The IP address and port of a system socket address of `family`; nothing for any other family
// or a short address.
std::optional<SocketAddress> read_socket_address(int family, const void* address, size_t length);

// A new socket that child programs do not inherit; -1 when none could be made.
int open_socket_not_inherited(int family, int type, int protocol);

}  // namespace velorin
