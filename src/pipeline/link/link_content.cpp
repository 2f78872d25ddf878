/*
 * Maps a LinkError to its fixed title and message through one table, and builds link content whose
 * text is capped while its full length is still counted.
 */
#include "pipeline/link/link_content.h"

#include <array>

#include "base/text.h"

namespace velorin {
namespace {

struct Texts {
  std::string_view title;
  std::string_view message;
};

constexpr std::string_view kPageTitle = "Could not read the page";

// Indexed by the LinkError number, so the rows must keep the enum's order: NotAPage is 2 and picks
// the third row.
constexpr std::array<Texts, 7> kTexts = {{
    {"No transcript", "This YouTube video has no transcript, so it cannot be summarised."},
    {"Could not open the video", "Could not open the YouTube video. Check the link and try again."},
    {kPageTitle, "The link does not lead to a web page (it may be a PDF or a picture)."},
    {kPageTitle, "The page did not let us in: it may need a sign-in, be paywalled or block apps."},
    {kPageTitle, "Could not reach the page. Check the link and your internet connection."},
    {kPageTitle,
     "No article text found on the page. It may only appear in a browser or behind a paywall "
     "\xE2\x80\x93 then select the text itself."},
    {kPageTitle, "This link points to a private network address and cannot be read."},
}};

const Texts& texts(LinkError error) {
  const auto index = static_cast<size_t>(error);
  // A number past the table takes PageUnreachable's row instead of reading out of bounds.
  return kTexts[index < kTexts.size() ? index : static_cast<size_t>(LinkError::PageUnreachable)];
}

}  // namespace

std::string_view link_error_title(LinkError error) {
  return texts(error).title;
}

std::string_view link_error_message(LinkError error) {
  return texts(error).message;
}

LinkContent make_link_content(std::string url, std::string title, std::string text) {
  // One pass: find where the kept part ends while counting the whole.
  uint64_t total = 0;
  size_t cut = text.size();
  for (size_t i = 0; i < text.size(); ++total) {
    // The byte offset of the first character past the limit. A text of exactly 200000 characters
    // ends the loop before this matches and stays whole; with 200001, the last one is cut off.
    if (total == kLinkTextLimit) cut = i;
    char32_t c;
    // A byte that does not decode is stepped over and counted as one character.
    if (!next_code_point(text, i, c)) ++i;
  }
  const bool truncated = total > kLinkTextLimit;
  if (truncated) text.resize(cut);
  return LinkContent{std::move(url), std::move(title), std::move(text), total, truncated};
}

}  // namespace velorin
