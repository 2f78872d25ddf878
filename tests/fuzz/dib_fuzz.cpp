// Bitmaps from another program's clipboard: a DIB, and a BMP file turned into one.
#include "base/dib.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velorin;
  const std::string_view input = fuzz::as_text(data, size);
  if (auto image = decode_dib(input)) {
    if (!is_well_formed(*image)) __builtin_trap();
  }
  (void)bmp_file_from_dib(input);
  if (auto dib = dib_from_bmp_file(input)) (void)decode_dib(*dib);
  return 0;
}
