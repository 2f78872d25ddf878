#pragma once
// Script functions called in a page of the program under measurement, from the driver thread.
#include <future>
#include <optional>
#include <string>

#include "platform/main_loop.h"
#include "x_session.h"  // Instant

namespace velorin::linux_desktop {
class WebViewHost;
}

namespace velorin::bench {

// The answer of a script function called in a page: when the main loop got it, and its value
// as JSON (or the error's text).
struct PageAnswer {
  Instant at;
  bool ok = false;
  std::string value;
};

// Calls the function `body` in the page of the window labelled `label`, with `marker` as its
// argument "marker" when given.
std::future<PageAnswer> call_page(MainLoop& main_loop, linux_desktop::WebViewHost& host,
                                  const std::string& label, const char* body,
                                  std::optional<std::string> marker = {});

}  // namespace velorin::bench
