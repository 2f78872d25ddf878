#include "platform/linux/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace velorin::linux_desktop {

void KernelRandom::fill(uint8_t* out, size_t n) {
  while (n > 0) {
    const ssize_t got = ::getrandom(out, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      // Identifiers made from anything weaker could collide or be guessed.
      std::fputs("the system random generator failed\n", stderr);
      std::abort();
    }
    out += got;
    n -= static_cast<size_t>(got);
  }
}

}  // namespace velorin::linux_desktop
