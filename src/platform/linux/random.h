#pragma once
// The kernel's cryptographic random generator.
#include "platform/random.h"

namespace velorin::linux_desktop {

class KernelRandom final : public Random {
 public:
  // Blocks only until the kernel's generator is first seeded, early in boot.
  void fill(uint8_t* out, size_t n) override;
};

}  // namespace velorin::linux_desktop
