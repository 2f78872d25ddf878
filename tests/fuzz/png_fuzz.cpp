// PNG from another program's clipboard.
#include "base/image_codec.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velorin;
  if (auto image = decode_png(fuzz::as_text(data, size))) {
    // A decoded image must be consistent in itself; the trap makes a malformed one a crash.
    if (!is_well_formed(*image)) __builtin_trap();
  }
  return 0;
}
