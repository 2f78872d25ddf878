// Link recognition in a captured text, and the public-host rules applied to what it finds.
#include "base/url.h"
#include "fuzz_input.h"
#include "net/public_host.h"
#include "pipeline/link/detect_link.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velorin;
  const std::string_view input = fuzz::as_text(data, size);
  (void)is_public_host(input);
  if (auto link = detect_link(input)) {
    if (auto parsed = url::parse(*link); parsed && parsed->has_host())
      (void)is_public_host(parsed->host());
  }
  return 0;
}
