#pragma once
// A fake news site on 127.0.0.1 for link runs: an article page of its own among a site's
// menus and footer, a page whose answer never comes while the client waits, and a record of
// what was asked. Its host name is a public-looking one that only a test resolver knows: a
// link on a bare IP address is never read as a link.
#include <string>
#include <vector>

#include "support/loopback.h"

namespace velorin::testing {

class FakePageSite {
 public:
  FakePageSite();

  static constexpr const char* kHost = "news.velorin-test.example";
  static constexpr const char* kAddress = "127.0.0.1";
  static constexpr const char* kArticleTitle = "The ferry returns to the lake after a dry summer";
  // The article's paragraphs as a reader shows them, in order.
  static const std::vector<std::string>& article_paragraphs();
  // Words of the page that belong to the site, not to the article.
  static constexpr const char* kSiteChrome = "Subscribe to the Lakeside Courier";

  // "http://news.velorin-test.example:PORT/article": the article.
  std::string article_link() const;
  // "http://news.velorin-test.example:PORT/held": no answer until the client goes away.
  std::string held_link() const;

  std::vector<RecordedRequest> requests() const { return server_.requests(); }
  LoopbackServer& server() { return server_; }

 private:
  std::string link(const std::string& path) const;

  Script article_;
  Script held_;
  LoopbackServer server_;  // last: it stops before the scripts go
};

}  // namespace velorin::testing
