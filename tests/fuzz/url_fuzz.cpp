// Web addresses and IP addresses as text from outside: parsing, resolving against a base,
// serialising again, form data and the host readers.
#include "base/ip_address.h"
#include "base/url.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velorin;
  const std::string_view input = fuzz::as_text(data, size);
  if (auto parsed = url::parse(input)) {
    const std::string href = parsed->href();
    // A serialised address parses to itself.
    auto again = url::parse(href);
    if (!again || again->href() != href) __builtin_trap();
    (void)url::resolve(*parsed, input);
  }
  static const auto base = url::parse("https://example.com/a/b?c#d");
  (void)url::parse(input, &*base);
  (void)url::parse_form_urlencoded(input);
  (void)url::parse_host(input);
  (void)url::parse_ipv4(input);
  (void)url::parse_ipv6(input);
  if (auto ip = parse_ip_address(input)) (void)ip->text();
  return 0;
}
