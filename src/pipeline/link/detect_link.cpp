#include "pipeline/link/detect_link.h"

#include "base/text.h"
#include "base/url.h"
#include "net/public_host.h"

namespace velorin {

namespace {

// Quotes and angle brackets around an address, and the C0 controls that are not white space
// (copied text can carry them): the URL parser would strip a control at an end itself, and an
// apostrophe before it would then stay in the address.
bool is_wrapper(char c) {
  const auto u = static_cast<unsigned char>(c);
  return c == '"' || c == '\'' || c == '<' || c == '>' || u <= 0x08 || (u >= 0x0e && u < 0x20);
}

bool has_unicode_space(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    char32_t cp;
    if (!next_code_point(s, i, cp)) {
      ++i;
      continue;
    }
    if (is_unicode_space(cp)) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> detect_link(std::string_view text) {
  std::string_view s = trim_unicode_space(text);
  // Quotes and angle brackets go after the white space, so spaces inside them stay and fail.
  while (!s.empty() && is_wrapper(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_wrapper(s.back())) s.remove_suffix(1);
  if (s.empty() || s.size() > kMaxLinkBytes) return std::nullopt;
  if (has_unicode_space(s)) return std::nullopt;

  const std::string lowered = ascii_lower(s.substr(0, 8));
  std::string candidate;
  if (lowered.starts_with("https://") || lowered.starts_with("http://"))
    candidate = std::string(s);
  else if (lowered.starts_with("www."))
    candidate = "https://" + std::string(s);
  else
    return std::nullopt;

  auto parsed = url::parse(candidate);
  if (!parsed || !parsed->has_host() || parsed->host().empty()) return std::nullopt;
  // A bare address is never a link to read, public or not.
  if (parsed->host_kind() == url::HostKind::IPv4 || parsed->host_kind() == url::HostKind::IPv6)
    return std::nullopt;
  if (!is_public_host(parsed->host())) return std::nullopt;
  return parsed->href();
}

}  // namespace velorin
