#pragma once
// What the fake ports were asked to do, in order, so tests can check sequences across ports.
#include <mutex>
#include <string>
#include <vector>

namespace velorin::fake {

class PortLog {
 public:
  void add(std::string line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace velorin::fake
