// The event-stream reader, fed a response body in pieces as the network hands them over.
#include "fuzz_input.h"
#include "pipeline/gemini/sse.h"
#include "platform/fake/clock.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velorin;
  static fake::FakeClock clock;
  size_t events = 0;
  SseReader reader([&](const StreamEvent&) { ++events; }, clock);
  bool reading = true;
  for (std::string_view piece : fuzz::pieces(fuzz::as_text(data, size))) {
    if (!(reading = reader.feed(piece))) break;
  }
  if (reading) reader.finish();
  return 0;
}
