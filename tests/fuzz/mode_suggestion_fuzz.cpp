// The mode suggestion over a captured text.
#include "core/mode_suggestion.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velorin;
  const std::string_view input = fuzz::as_text(data, size);
  (void)velorin::pick_suggestion(input);
  (void)unicode_lower(input);
  return 0;
}
