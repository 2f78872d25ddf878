#pragma once
// Loopback ports that never answer, for the failures a client must tell apart.
#include <string>
#include <vector>

namespace velorin::testing {

// Bound but not listening: every connection attempt is refused at once.
class RefusingPort {
 public:
  RefusingPort();
  ~RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  int port() const { return port_; }
  std::string origin() const;  // "http://127.0.0.1:PORT"

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Listening, but nothing ever accepts or reads: connections stand and the request goes out, yet
// no response head ever comes.
class SilentPort {
 public:
  SilentPort();
  ~SilentPort();
  SilentPort(const SilentPort&) = delete;
  SilentPort& operator=(const SilentPort&) = delete;
  int port() const { return port_; }
  std::string origin() const;

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Listening with its backlog filled by connections of its own: further connection attempts go
// unanswered, so only the client's connection limit ends them.
class UnansweredPort {
 public:
  UnansweredPort();
  ~UnansweredPort();
  UnansweredPort(const UnansweredPort&) = delete;
  UnansweredPort& operator=(const UnansweredPort&) = delete;
  int port() const { return port_; }
  std::string origin() const;

 private:
  int fd_ = -1;
  int port_ = 0;
  std::vector<int> fillers_;
};

}  // namespace velorin::testing
