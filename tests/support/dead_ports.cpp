#include "support/dead_ports.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace velorin::testing {
namespace {

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  return address;
}

// A TCP socket bound to a free port of 127.0.0.1; returns the port.
int bind_loopback(int& fd) {
  fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in address = loopback(0);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    throw std::runtime_error("bind failed");
  socklen_t size = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  return ntohs(address.sin_port);
}

std::string origin_of(int port) {
  return "http://127.0.0.1:" + std::to_string(port);
}

}  // namespace

RefusingPort::RefusingPort() {
  port_ = bind_loopback(fd_);
}
RefusingPort::~RefusingPort() {
  close(fd_);
}
std::string RefusingPort::origin() const {
  return origin_of(port_);
}

SilentPort::SilentPort() {
  port_ = bind_loopback(fd_);
  if (listen(fd_, 64) != 0) throw std::runtime_error("listen failed");
}
SilentPort::~SilentPort() {
  close(fd_);
}
std::string SilentPort::origin() const {
  return origin_of(port_);
}

UnansweredPort::UnansweredPort() {
  port_ = bind_loopback(fd_);
  // A backlog of 0 holds one finished connection; once it is taken, new SYNs are dropped.
  if (listen(fd_, 0) != 0) throw std::runtime_error("listen failed");
  for (int i = 0; i < 2; ++i) {
    const int filler = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in address = loopback(port_);
    connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
    fillers_.push_back(filler);
  }
  // The first filler completes its handshake at once; wait for it so the queue is full.
  pollfd p{fillers_.front(), POLLOUT, 0};
  poll(&p, 1, 5000);
}
UnansweredPort::~UnansweredPort() {
  for (int filler : fillers_) close(filler);
  close(fd_);
}
std::string UnansweredPort::origin() const {
  return origin_of(port_);
}

}  // namespace velorin::testing
