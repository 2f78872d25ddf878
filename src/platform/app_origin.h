#pragma once
// The one rule for what a window of the program may show: addresses on exactly the app origin.
// The real windows ask it for every navigation, for every call a page makes and for every event
// they deliver.
#include <string_view>

namespace velorin {

// True only for the app scheme (any case) with the app host as the whole authority: no user
// information, no port. A host-only rule would let a page on any local port into a window.
bool allow_app_navigation(std::string_view url);

}  // namespace velorin
