#pragma once
// Script functions called in a page of the program under measurement, from the driver thread.
#include <chrono>
#include <future>
#include <optional>
#include <string>

#include "base/result.h"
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

// The answer of a call made with call_page once it came, or none after `limit`.
std::optional<PageAnswer> answer_within(std::future<PageAnswer> answer,
                                        std::chrono::milliseconds limit);

// Waits until the page of the window `label` has loaded with its bridge to the program, at most
// 30 s. The driver thread.
Status<> wait_page_loaded(MainLoop& main_loop, linux_desktop::WebViewHost& host,
                          const std::string& label);

}  // namespace velorin::bench
