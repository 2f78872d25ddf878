// A prompt set as the service sends it and "prompts.json" holds it.
#include "core/prompts.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velorin;
  auto set = read_prompt_set(fuzz::as_text(data, size));
  if (set) {
    PromptOverrides overrides;
    overrides.apply(*set);
    (void)read_prompt_set(write_prompt_set(*set));
  }
  return 0;
}
