#pragma once
// A scripted article extractor: gives the article it was told to, and remembers what it read.
#include <mutex>
#include <optional>
#include <string>

#include "platform/readability.h"

namespace velorin::fake {

class FakeReadability final : public Readability {
 public:
  std::optional<Article> extract(std::string html, std::string url) override;

  // What the next extractions give; none (the default) is "no article".
  void set_article(std::optional<Article> article);
  std::string last_html() const;
  std::string last_url() const;
  size_t calls() const;

 private:
  mutable std::mutex mutex_;
  std::optional<Article> article_;
  std::string html_;
  std::string url_;
  size_t calls_ = 0;
};

}  // namespace velorin::fake
