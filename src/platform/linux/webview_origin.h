#pragma once
// Origins of page addresses, and the one origin the program's pages live on.
#include <optional>
#include <string>
#include <string_view>

namespace velorin::linux_desktop {

// "scheme://host" with ":port" when the address names one; nothing for an address that does
// not parse or has no host.
std::optional<std::string> origin_of(std::string_view uri);

// True only for addresses on exactly the app origin: the scheme kAppScheme, the host
// kAppHost, no port and no user information. A page on any local port is not the app.
bool is_app_origin(std::string_view uri);

}  // namespace velorin::linux_desktop
