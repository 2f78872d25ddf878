#pragma once
// Origins of page addresses (the app origin's own rule is platform/app_origin.h).
#include <optional>
#include <string>
#include <string_view>

namespace velorin::linux_desktop {

// "scheme://host" with ":port" when the address names one; nothing for an address that does
// not parse or has no host.
std::optional<std::string> origin_of(std::string_view uri);

}  // namespace velorin::linux_desktop
