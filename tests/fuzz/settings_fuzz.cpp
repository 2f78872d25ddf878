// "settings.json" as the program reads it at start, and the settings a page saves.
#include "core/settings.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velorin;
  const std::string_view text = fuzz::as_text(data, size);
  auto read = read_settings_json(text);
  if (read) {
    // What was read writes back to a text that reads as the same settings.
    auto again = read_settings_json(write_settings_json(*read));
    if (!again || write_settings_json(*again) != write_settings_json(*read)) __builtin_trap();
  }
  (void)read_settings_value(text, default_settings());
  return 0;
}
