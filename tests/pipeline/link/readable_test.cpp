/*
 * Checks how extracted text is cleaned and when it counts as an article. extract_readable hands
 * the HTML and address to the reader, cleans the text it gets back, requires at least 300
 * characters and then caps the length. Cleaning comes before counting, so padding cannot lift a
 * short text over the minimum.
 */
#include "pipeline/link/readable.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/fake/readability.h"

namespace velorin {
namespace {

std::string letters(size_t n) {
  std::string out;
  // Each letter depends only on its position, so a shorter result is always the beginning of a
  // longer one.
  for (size_t i = 0; i < n; ++i) out.push_back(static_cast<char>('a' + i % 26));
  return out;
}

TEST(CleanArticleText, TrimsLinesAndKeepsOneEmptyLineBetweenParagraphs) {
  struct Row {
    const char* text;
    const char* cleaned;
  };
  // A line holding only spaces, tabs or a no-break space (C2 A0) counts as empty, and a run of
  // empty lines shrinks to one. A single line break is kept, and CRLF becomes a plain line feed.
  const Row rows[] = {
      {"", ""},
      {"  one  ", "one"},
      {"one\n\n\n\n\n\ntwo", "one\n\ntwo"},
      {"one\n \t \n\xC2\xA0\n  two  \nthree", "one\n\ntwo\nthree"},
      {"\n\n  Title\n\nBody\n\n\n", "Title\n\nBody"},
      {"a\r\nb", "a\nb"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(clean_article_text(row.text), row.cleaned);
  }
}

TEST(ExtractReadable, ThreeHundredCleanedCharactersMakeAnArticle) {
  struct Row {
    std::string text;
    bool article;
  };
  // The padding around the body is cleaned away before counting; a multibyte character counts
  // once.
  const std::string body_299 = letters(298) + "\xC4\x85";
  const Row rows[] = {
      {"\n\n   " + body_299 + "   \n\n", false},
      {"\n\n   " + body_299 + "z\n\n", true},
      {letters(150) + "\n\n\n\n" + letters(147), false},  // 150 + 2 line feeds + 147 = 299
      {letters(150) + "\n\n\n\n" + letters(148), true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text.size());
    fake::FakeReadability reader;
    reader.set_article(Article{"  The title \n", row.text});
    auto result = extract_readable(reader, "<html>page</html>", "https://example.com/final");
    EXPECT_EQ(reader.last_html(), "<html>page</html>");
    EXPECT_EQ(reader.last_url(), "https://example.com/final");
    ASSERT_EQ(result.ok(), row.article);
    if (!row.article) {
      EXPECT_EQ(result.error(), LinkError::NoArticle);
      // A failed result has no content to check.
      continue;
    }
    EXPECT_EQ(result->url, "https://example.com/final");
    EXPECT_EQ(result->title, "The title");
    EXPECT_EQ(result->text, clean_article_text(row.text));
    EXPECT_FALSE(result->truncated);
  }
}

TEST(ExtractReadable, NoArticleFromTheExtractorIsNoArticle) {
  fake::FakeReadability reader;
  auto result = extract_readable(reader, "<p>x</p>", "https://example.com/");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), LinkError::NoArticle);
  EXPECT_EQ(reader.calls(), 1u);
}

TEST(ExtractReadable, LongArticleIsCappedAndAMissingTitleStaysEmpty) {
  fake::FakeReadability reader;
  reader.set_article(Article{"", letters(250000)});
  auto result = extract_readable(reader, "<p>x</p>", "https://example.com/");
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result->title, "");
  // The total keeps the length before the cut, here 250000, although 200000 characters remain.
  EXPECT_EQ(result->total, 250000u);
  EXPECT_TRUE(result->truncated);
  // Equal to the first 200000 letters of the input, so the cut takes the end and keeps the start.
  EXPECT_EQ(result->text, letters(200000));
}

}  // namespace
}  // namespace velorin
