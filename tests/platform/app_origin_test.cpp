/*
 * Runs allow_app_navigation over a table of URLs and expects true just for the velorin scheme with
 * the bare host localhost, whatever path, query or fragment follows.
 */
#include "platform/app_origin.h"

#include <gtest/gtest.h>

#include <utility>

namespace velorin {
namespace {

// The rule every real window applies to navigations, page calls and delivered events; the web
// view tests show the windows refusing what it refuses.
TEST(AllowAppNavigation, OnlyTheExactAppOrigin) {
  const std::pair<const char*, bool> cases[] = {
      {"velorin://localhost/index.html?view=result", true},
      {"velorin://localhost/", true},
      {"velorin://localhost", true},
      {"velorin://localhost/assets/app.js#top", true},
      {"VELORIN://localhost/assets/x.js", true},
      {"velorin://localhost?x", true},
      {"velorin://LOCALHOST/", false},
      {"velorin://localhost:1430/", false},
      {"velorin://localhost:/", false},
      {"velorin://user@localhost/", false},
      {"velorin://localhost.evil.example/", false},
      {"velorin://localhost\\@evil.example/", false},
      {"velorin://evil/", false},
      {"velorin:localhost/", false},
      {"velorin:/localhost/", false},
      {"http://localhost/", false},
      {"http://localhost:5173/index.html", false},
      {"https://localhost/", false},
      {"http://127.0.0.1:5173/", false},
      {"https://example.com/", false},
      {"file:///etc/passwd", false},
      {"data:text/html,<p>x</p>", false},
      {"javascript:alert(1)", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& [url, allowed] : cases) EXPECT_EQ(allow_app_navigation(url), allowed) << url;
}

}  // namespace
}  // namespace velorin
