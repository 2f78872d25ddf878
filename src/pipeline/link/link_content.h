#pragma once
// What a link run reads: the readable text behind a page or a video link, or the reason there is
// none. Both kinds of link end in these two types, and both cap their text the same way.
#include <cstdint>
#include <string>
#include <string_view>

namespace velorin {

// The most characters handed on to the model; a longer text is cut and marked.
inline constexpr size_t kLinkTextLimit = 200000;

struct LinkContent {
  std::string url;     // a page's final address; a video link as given
  std::string title;   // trimmed, may be empty
  std::string text;    // at most kLinkTextLimit characters
  uint64_t total = 0;  // characters of the whole text before the cut
  bool truncated = false;
  bool operator==(const LinkContent&) const = default;
};

// Why a link gave no text. The order is fixed: the number only picks the texts.
enum class LinkError : uint8_t {
  NoTranscript,
  VideoFailed,
  NotAPage,
  PageRefused,
  PageUnreachable,
  NoArticle,
  PrivateAddress,
};

// The title and message of the "link_failed" run error.
std::string_view link_error_title(LinkError error);
std::string_view link_error_message(LinkError error);

// Counts the text's characters (Unicode scalar values) and keeps at most the first
// kLinkTextLimit of them.
LinkContent make_link_content(std::string url, std::string title, std::string text);

}  // namespace velorin
