/*
 * Answers each extraction with the article a test set beforehand, whatever HTML comes in.
 */
#include "platform/fake/readability.h"

namespace velorin::fake {

std::optional<Article> FakeReadability::extract(std::string html, std::string url) {
  std::lock_guard lock(mutex_);
  // Only the latest input is kept; an earlier one is overwritten.
  html_ = std::move(html);
  url_ = std::move(url);
  ++calls_;
  // Returned as a copy, so later calls get the same article.
  return article_;
}

void FakeReadability::set_article(std::optional<Article> article) {
  std::lock_guard lock(mutex_);
  article_ = std::move(article);
}

std::string FakeReadability::last_html() const {
  std::lock_guard lock(mutex_);
  return html_;
}

std::string FakeReadability::last_url() const {
  std::lock_guard lock(mutex_);
  return url_;
}

size_t FakeReadability::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

}  // namespace velorin::fake
