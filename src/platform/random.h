#pragma once
// The system's cryptographic random generator.
#include <cstddef>
#include <cstdint>

namespace velorin {

class Random {
 public:
  virtual ~Random() = default;
  virtual void fill(uint8_t* out, size_t n) = 0;
};

}  // namespace velorin
