/*
 * Cuts an address into scheme and authority by plain text search and matches both against the
 * app's constants.
 */
#include "platform/app_origin.h"

#include "base/text.h"
#include "platform/windows.h"

namespace velorin {

bool allow_app_navigation(std::string_view url) {
  const size_t colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  if (ascii_lower(url.substr(0, colon)) != kAppScheme) return false;
  std::string_view rest = url.substr(colon + 1);
  if (!rest.starts_with("//")) return false;
  rest.remove_prefix(2);
  // With no delimiter, npos keeps the whole rest; letter case counts here, unlike in the scheme.
  return rest.substr(0, rest.find_first_of("/?#")) == kAppHost;
}

}  // namespace velorin
