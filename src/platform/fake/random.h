#pragma once
// Random bytes a test can foresee.
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/random.h"

namespace velorin::fake {

// Bytes 0, 1, 2, ... unless given others.
class FakeRandom final : public Random {
 public:
  void fill(uint8_t* out, size_t n) override;
  void queue(std::vector<uint8_t> bytes);

 private:
  std::mutex mutex_;
  std::deque<uint8_t> queued_;
  uint8_t next_ = 0;
};

}  // namespace velorin::fake
