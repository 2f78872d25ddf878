// The report the video page's script sends back with a transcript.
#include "fuzz_input.h"
#include "pipeline/link/transcript.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velorin;
  (void)read_transcript_report(fuzz::as_text(data, size));
  return 0;
}
