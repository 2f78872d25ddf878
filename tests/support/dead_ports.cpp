/*
 * Sets up loopback sockets that fail a client in different ways. All four classes bind a port the
 * kernel picks and differ in what they do next: nothing, listen, listen with a full queue, or
 * accept and read on a thread. The first three need no code of their own while a client connects,
 * because the kernel's handling of the socket gives the behaviour. The port stays reserved until
 * the destructor closes the descriptor.
 */
#include "support/dead_ports.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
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
  // Port 0 asks the kernel for a free port; getsockname below reads back which one it chose.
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
  // The kernel completes handshakes for queued connections without any accept, so clients do
  // connect.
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
  // The first filler takes the single place in the queue and the second is left over to press on
  // it. They are non-blocking, since a blocking connect of the second could hang the constructor.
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

HoldingPort::HoldingPort() {
  port_ = bind_loopback(fd_);
  if (listen(fd_, 64) != 0 || pipe2(wake_, O_CLOEXEC) != 0)
    throw std::runtime_error("listen failed");
  thread_ = std::thread([this] { serve(); });
}

// The byte in the pipe ends the endless poll in serve(). The descriptors are closed only after the
// join, because the thread uses them until then.
HoldingPort::~HoldingPort() {
  (void)!write(wake_[1], "x", 1);
  thread_.join();
  close(wake_[0]);
  close(wake_[1]);
  close(fd_);
}

std::string HoldingPort::origin() const {
  return origin_of(port_);
}

std::vector<std::string> HoldingPort::first_lines() const {
  std::lock_guard lock(mutex_);
  return first_lines_;
}

void HoldingPort::serve() {
  std::map<int, std::string> received;  // by connection, until its first line is complete
  std::vector<int> held;
  for (;;) {
    // Rebuilt each round: index 0 is the wake pipe, 1 the listener, and from 2 on the connections
    // still being read. One accepted in this round is therefore first polled in the next.
    std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {fd_, POLLIN, 0}};
    for (const auto& [fd, text] : received) fds.push_back({fd, POLLIN, 0});
    if (poll(fds.data(), fds.size(), -1) < 0) continue;
    if (fds[0].revents) break;
    if (fds[1].revents & POLLIN) {
      const int connection = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection >= 0) {
        // The bare subscript inserts an empty text, which is what puts the connection into the
        // next round's poll.
        received[connection];
        held.push_back(connection);
      }
    }
    for (size_t i = 2; i < fds.size(); ++i) {
      if (!fds[i].revents) continue;
      char buffer[1024];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      std::string& text = received[fds[i].fd];
      if (n > 0) text.append(buffer, static_cast<size_t>(n));
      // The line may arrive in pieces: "CONN" and then "ECT a:443 HTTP/1.1\r\n" are joined before
      // the search succeeds. A connection that ends or fails before "\r\n" is dropped from reading
      // without recording a line.
      const size_t end = text.find("\r\n");
      if (end != std::string::npos || n <= 0) {
        if (end != std::string::npos) {
          std::lock_guard lock(mutex_);
          first_lines_.push_back(text.substr(0, end));
        }
        received.erase(fds[i].fd);  // held open, no longer read
      }
    }
  }
  for (int connection : held) close(connection);
}

}  // namespace velorin::testing
