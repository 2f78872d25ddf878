/*
 * Serves one fixed article page and one held page over loopback. The page is put together from the
 * same title, paragraphs and site words the class exposes, so a test can compare what a reader
 * extracted with what was served. Links carry the made-up host name with the server's real port.
 */
#include "support/fake_page_site.h"

namespace velorin::testing {
namespace {

// Texts go into the markup unescaped, so the title, paragraphs and site words must stay free of
// "<" and "&". The site words appear in both the menu and the footer, outside the article element.
std::string article_page() {
  std::string body;
  for (const std::string& paragraph : FakePageSite::article_paragraphs())
    body += "<p>" + paragraph + "</p>\n";
  // Starting from a std::string is what lets the literals and the `const char*` constants be
  // joined with "+".
  return std::string("<!DOCTYPE html><html lang='en'><head><meta charset='utf-8'><title>") +
         FakePageSite::kArticleTitle +
         "</title></head><body>\n"
         "<header><nav><a href='/'>Home</a> <a href='/towns'>Towns</a> <a href='/weather'>"
         "Weather</a> <a href='/subscribe'>" +
         FakePageSite::kSiteChrome +
         "</a></nav></header>\n"
         "<main><article><h1>" +
         FakePageSite::kArticleTitle + "</h1>\n" + body +
         "</article></main>\n"
         "<aside><h2>Most read</h2><ul><li><a href='/a'>Market hours change</a></li>"
         "<li><a href='/b'>School roof repaired</a></li></ul></aside>\n"
         "<footer><p>" +
         FakePageSite::kSiteChrome +
         " for the weekly letter. All rights reserved.</p></footer>\n"
         "</body></html>";
}

}  // namespace

const std::vector<std::string>& FakePageSite::article_paragraphs() {
  // Built on the first call and kept for the life of the process, so the returned reference stays
  // valid without a site object.
  static const std::vector<std::string> paragraphs = {
      "After three months tied up at the northern pier, the old passenger ferry made its first "
      "crossing of the lake on Monday morning, carrying forty-two people and a crate of apples "
      "for the school on the far shore.",
      "The water had fallen so low during the dry summer that the channel near the island was "
      "no deeper than a tall man, and the harbour master would not let the boat risk its keel "
      "on the stones that showed in August.",
      "Rain in the last two weeks of September lifted the lake by almost a metre. Divers "
      "checked the channel on Saturday, marked two boulders with yellow buoys and declared the "
      "route safe for the rest of the autumn.",
      "The ferry will run four times a day until the ice comes, the town council said, and "
      "children going to school across the lake will travel free of charge as they did before "
      "the drought.",
  };
  return paragraphs;
}

// Both answers are the scripts' fallbacks and nothing is queued on them here, so repeated requests
// get the same answer. The page is built once, at construction.
FakePageSite::FakePageSite()
    : article_(ScriptedResponse::text(200, article_page(), "text/html; charset=utf-8")),
      held_(ScriptedResponse::held()) {
  server_.route("GET", "/article", article_);
  server_.route("GET", "/held", held_);
}

std::string FakePageSite::link(const std::string& path) const {
  return std::string("http://") + kHost + ":" + std::to_string(server_.port()) + path;
}

std::string FakePageSite::article_link() const {
  return link("/article");
}

std::string FakePageSite::held_link() const {
  return link("/held");
}

}  // namespace velorin::testing
