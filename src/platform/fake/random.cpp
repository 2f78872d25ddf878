/*
 * Fills buffers with the bytes a test queued, then from a counter that runs on across calls and
 * wraps from 255 to 0.
 */
#include "platform/fake/random.h"

namespace velorin::fake {

void FakeRandom::fill(uint8_t* out, size_t n) {
  std::lock_guard lock(mutex_);
  for (size_t i = 0; i < n; ++i) {
    if (!queued_.empty()) {
      out[i] = queued_.front();
      queued_.pop_front();
    } else {
      out[i] = next_++;
    }
  }
}

void FakeRandom::queue(std::vector<uint8_t> bytes) {
  std::lock_guard lock(mutex_);
  queued_.insert(queued_.end(), bytes.begin(), bytes.end());
}

}  // namespace velorin::fake
