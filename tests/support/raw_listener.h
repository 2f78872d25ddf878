#pragma once
// A bare TCP listener on one loopback address that counts every connection it accepts, so a
// test can show that an address saw no connection at all. Each connection gets one answer from
// the responder and is closed.
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velorin::testing {

struct RawRequest {
  std::string target;  // the request line's target, e.g. "/hop/3"
  std::string host;    // the Host header
  std::string head;    // the whole head as received
};

class RawListener {
 public:
  // Binds `address` (e.g. "127.0.0.2") on `port`, or on a free port when 0. Throws on failure.
  explicit RawListener(const std::string& address, int port = 0);
  ~RawListener();
  RawListener(const RawListener&) = delete;
  RawListener& operator=(const RawListener&) = delete;

  int port() const { return port_; }
  // The raw HTTP/1.1 response for a request; the default answers 200 "ok".
  void respond(std::function<std::string(const RawRequest&)> responder);
  size_t accepted() const { return accepted_.load(); }
  std::vector<RawRequest> requests() const;
  // A real-time guard against a hang, never a measurement: true once `count` requests came.
  bool wait_for_requests(size_t count) const;

  static std::string response(int status, const std::vector<std::string>& headers,
                              const std::string& body);

 private:
  void serve();
  int fd_ = -1;
  int port_ = 0;
  int wake_[2] = {-1, -1};
  std::atomic<size_t> accepted_{0};
  mutable std::mutex mutex_;
  std::function<std::string(const RawRequest&)> responder_;
  std::vector<RawRequest> requests_;
  std::thread thread_;
};

}  // namespace velorin::testing
