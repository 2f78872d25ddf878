/*
 * Pins the user-facing wording of each listed link error and the length limit that
 * make_link_content puts on a page's text. The limit counts characters rather than bytes, so the
 * rows are built from multibyte characters.
 */
#include "pipeline/link/link_content.h"

#include <gtest/gtest.h>

#include <string>

namespace velorin {
namespace {

TEST(LinkContent, ErrorTitlesAndMessagesVerbatim) {
  // The texts are compared whole, so a change of wording must be made here as well. Several errors
  // share one title and differ only in their message.
  struct Row {
    LinkError error;
    const char* title;
    const char* message;
  };
  const Row rows[] = {
      {LinkError::NoTranscript, "No transcript",
       "This YouTube video has no transcript, so it cannot be summarised."},
      {LinkError::VideoFailed, "Could not open the video",
       "Could not open the YouTube video. Check the link and try again."},
      {LinkError::NotAPage, "Could not read the page",
       "The link does not lead to a web page (it may be a PDF or a picture)."},
      {LinkError::PageRefused, "Could not read the page",
       "The page did not let us in: it may need a sign-in, be paywalled or block apps."},
      {LinkError::PageUnreachable, "Could not read the page",
       "Could not reach the page. Check the link and your internet connection."},
      {LinkError::NoArticle, "Could not read the page",
       "No article text found on the page. It may only appear in a browser or behind a paywall "
       "\xE2\x80\x93 then select the text itself."},
      {LinkError::PrivateAddress, "Could not read the page",
       "This link points to a private network address and cannot be read."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.error));
    EXPECT_EQ(link_error_title(row.error), row.title);
    EXPECT_EQ(link_error_message(row.error), row.message);
  }
}

// Two-byte and four-byte characters so that a cut by bytes instead of characters shows.
std::string repeat(std::string_view piece, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += piece;
  return out;
}

TEST(LinkContent, CapsTheTextAtTheLimitByCharacters) {
  struct Row {
    std::string text;
    // The length in characters before any cut, so it can exceed what is kept: 250000 emoji give a
    // total of 250000 with 200000 of them in the text.
    uint64_t total;
    bool truncated;
    std::string kept;
  };
  const std::string accent = "\xC4\x85";         // U+0105
  const std::string emoji = "\xF0\x9F\x98\x80";  // U+1F600
  // The second row sits exactly on the limit of 200000 and stays whole. The third has 199999 + 1 +
  // 1 = 200001 characters, so only the "x" goes and the four-byte emoji at the limit survives
  // undivided.
  const Row rows[] = {
      {"", 0, false, ""},
      {repeat(accent, 200000), 200000, false, repeat(accent, 200000)},
      {repeat(accent, 199999) + emoji + "x", 200001, true, repeat(accent, 199999) + emoji},
      {repeat(emoji, 250000), 250000, true, repeat(emoji, 200000)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.total);
    const LinkContent content = make_link_content("https://example.com/a", "Title", row.text);
    EXPECT_EQ(content.url, "https://example.com/a");
    EXPECT_EQ(content.title, "Title");
    EXPECT_EQ(content.total, row.total);
    EXPECT_EQ(content.truncated, row.truncated);
    // A plain comparison keeps a failure readable: EXPECT_EQ would print both texts, which run to
    // hundreds of kilobytes.
    EXPECT_TRUE(content.text == row.kept) << content.text.size() << " bytes kept";
  }
}

}  // namespace
}  // namespace velorin
