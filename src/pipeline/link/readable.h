#pragma once
// A fetched page reduced to its article text.
#include <string>
#include <string_view>

#include "base/result.h"
#include "pipeline/link/link_content.h"
#include "platform/readability.h"

namespace velorin {

// Fewer characters than this after cleaning count as no article.
inline constexpr size_t kMinArticleChars = 300;

// Trims every line, keeps at most one empty line between paragraphs and trims the whole.
std::string clean_article_text(std::string_view text);

// Blocking (runs on the blocking pool): the article of `html`, read as the page at `final_url`,
// or NoArticle.
Result<LinkContent, LinkError> extract_readable(Readability& reader, std::string html,
                                                std::string final_url);

}  // namespace velorin
