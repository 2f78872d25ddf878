#pragma once
// The readable-article extractor: an HTML5 parser and Mozilla's Readability, kept away from
// the program's own pages because the HTML comes from any site.
#include <optional>
#include <string>

namespace velorin {

struct Article {
  std::string title;  // as the extractor found it, untrimmed
  std::string text;   // the article as formatted text: its blocks on lines of their own
};

class Readability {
 public:
  virtual ~Readability() = default;
  // Blocking: call it from the blocking pool, never from the main thread. `url` is the page's
  // address, against which the page's own links are read. None when the extractor finds no
  // article, fails, or takes longer than its own time limit.
  virtual std::optional<Article> extract(std::string html, std::string url) = 0;
};

}  // namespace velorin
