/*
 * Serves TCP connections one at a time on a background thread: it reads a request head, records
 * it, sends what the responder returns and closes. The mutex guards the responder and the recorded
 * requests, which the test's thread shares with the serving thread. A pipe wakes the serving
 * thread from its polls when the listener is destroyed.
 */
#include "support/raw_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "base/text.h"
#include "support/wait.h"

namespace velorin::testing {

RawListener::RawListener(const std::string& address, int port) {
  responder_ = [](const RawRequest&) { return response(200, {"Content-Type: text/plain"}, "ok"); };
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_port = htons(static_cast<uint16_t>(port));
  if (::inet_pton(AF_INET, address.c_str(), &in.sin_addr) != 1 ||
      ::bind(fd_, reinterpret_cast<sockaddr*>(&in), sizeof in) != 0 || ::listen(fd_, 64) != 0) {
    ::close(fd_);
    throw std::runtime_error("cannot listen on " + address + ":" + std::to_string(port));
  }
  // With port 0 the kernel picks the port, so the real number has to be read back from the bound
  // socket.
  socklen_t len = sizeof in;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&in), &len);
  port_ = ntohs(in.sin_port);
  if (::pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  // Started last, because serve() uses the socket, the pipe and the responder set up above.
  thread_ = std::thread([this] { serve(); });
}

RawListener::~RawListener() {
  // Nobody reads this byte, so the pipe stays readable: it ends a wait for a head and then also
  // the outer poll, where serve() returns. The descriptors are closed only after the join, while
  // no thread uses them.
  char b = 1;
  (void)!::write(wake_[1], &b, 1);
  thread_.join();
  ::close(fd_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

void RawListener::respond(std::function<std::string(const RawRequest&)> responder) {
  std::lock_guard lock(mutex_);
  responder_ = std::move(responder);
}

std::vector<RawRequest> RawListener::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool RawListener::wait_for_requests(size_t count) const {
  return wait_until([&] {
    std::lock_guard lock(mutex_);
    return requests_.size() >= count;
  });
}

std::string RawListener::response(int status, const std::vector<std::string>& headers,
                                  const std::string& body) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " X\r\n";
  for (const auto& h : headers) out += h + "\r\n";
  out += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  return out + body;
}

void RawListener::serve() {
  for (;;) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    // Counted before anything is read, so a client that connects and sends nothing still shows up.
    ++accepted_;
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      pollfd p[2] = {{c, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      // Each wait for more bytes lasts at most 5 seconds. On a timeout, a wake-up or a closed
      // connection the loop ends, and whatever arrived is still recorded and answered.
      if (::poll(p, 2, 5000) <= 0 || p[1].revents) break;
      const ssize_t n = ::read(c, buf, sizeof buf);
      if (n <= 0) break;
      head.append(buf, static_cast<size_t>(n));
    }
    RawRequest request;
    request.head = head;
    // For "GET /hop/3 HTTP/1.1" the spaces are at 3 and 10, so the target is the 6 characters from
    // index 4.
    const size_t sp1 = head.find(' ');
    const size_t sp2 = sp1 == std::string::npos ? sp1 : head.find(' ', sp1 + 1);
    if (sp2 != std::string::npos) request.target = head.substr(sp1 + 1, sp2 - sp1 - 1);
    const std::string lower = ascii_lower(head);
    // The search uses the lower-case copy, but the value is cut from the original to keep its
    // case. It starts 7 characters on, past the line break and "host:".
    if (size_t h = lower.find("\r\nhost:"); h != std::string::npos) {
      size_t end = head.find("\r\n", h + 2);
      request.host = std::string(trim_ascii(head.substr(h + 7, end - h - 7)));
    }
    std::string answer;
    {
      // The responder runs with the mutex held, so it must not call respond() or requests() on
      // this listener: that would lock the same mutex twice.
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
      answer = responder_(request);
    }
    size_t sent = 0;
    // send may take only part of the answer, so the loop resumes at the first unsent byte.
    // MSG_NOSIGNAL turns a vanished client into an error return instead of a SIGPIPE that would
    // end the process.
    while (sent < answer.size()) {
      const ssize_t n = ::send(c, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    ::shutdown(c, SHUT_WR);
    ::close(c);
  }
}

}  // namespace velorin::testing
