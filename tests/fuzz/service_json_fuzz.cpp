// The service's and the API's JSON: a refused response's error body (with the status the first
// two bytes choose) and one stream event's value.
#include "base/json.h"
#include "fuzz_input.h"
#include "pipeline/api_error.h"
#include "pipeline/gemini/sse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velorin;
  std::string_view input = fuzz::as_text(data, size);
  const uint16_t status =
      static_cast<uint16_t>(fuzz::take_byte(input) << 8 | fuzz::take_byte(input));
  const ApiError error =
      classify_api_error(status, input, WallTime{std::chrono::hours(24 * 20000)});
  (void)error_hint(error);
  const auto value = parse_json_bounded(input);
  if (value) (void)events_from_json(*value);
  return 0;
}
