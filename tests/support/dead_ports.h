#pragma once
// Loopback ports that never answer, for the failures a client must tell apart.
#include <mutex>
#include <string>
#include <thread>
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

// Accepts every connection and reads what comes, but never answers: a proxy whose every
// tunnel stays "being set up", so a transfer through it stands until its client gives up.
class HoldingPort {
 public:
  HoldingPort();
  ~HoldingPort();  // closes every connection
  HoldingPort(const HoldingPort&) = delete;
  HoldingPort& operator=(const HoldingPort&) = delete;
  std::string origin() const;
  // The first lines (request lines) received so far, one per connection that sent one.
  std::vector<std::string> first_lines() const;

 private:
  void serve();
  int fd_ = -1;
  int port_ = 0;
  int wake_[2] = {-1, -1};
  mutable std::mutex mutex_;
  std::vector<std::string> first_lines_;
  std::thread thread_;
};

}  // namespace velorin::testing
