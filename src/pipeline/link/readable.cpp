/*
 * Reduces extracted page text to tidy paragraphs and refuses what is too short to be an article.
 */
#include "pipeline/link/readable.h"

#include "base/text.h"

namespace velorin {

std::string clean_article_text(std::string_view text) {
  std::string out;
  bool previous_empty = false;
  size_t start = 0;
  // `<=` lets the piece after the last line break through as a line of its own, even an empty one.
  // "a\n\n\n b" becomes "a\n\nb\n" here, and the final trim drops the last break.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = trim_unicode_space(text.substr(start, end - start));
    const bool empty = line.empty();
    if (!(empty && previous_empty)) {
      out.append(line);
      out.push_back('\n');
    }
    previous_empty = empty;
    start = end + 1;
  }
  return std::string(trim_unicode_space(out));
}

Result<LinkContent, LinkError> extract_readable(Readability& reader, std::string html,
                                                std::string final_url) {
  auto article = reader.extract(std::move(html), final_url);
  if (!article) return fail(LinkError::NoArticle);
  std::string text = clean_article_text(article->text);
  // Counted after cleaning, so stripped white space does not help a page reach the minimum.
  if (count_code_points(text) < kMinArticleChars) return fail(LinkError::NoArticle);
  std::string title(trim_unicode_space(article->title));
  return make_link_content(std::move(final_url), std::move(title), std::move(text));
}

}  // namespace velorin
