/*
 * Runs detect_link over a table of raw texts and compares each answer with the normalised address,
 * or with no link at all. Whitespace, quotes, angle brackets and control characters around an
 * address are dropped, while a space or tab inside it rejects the whole text.
 */
#include "pipeline/link/detect_link.h"

#include <gtest/gtest.h>

namespace velorin {
namespace {

TEST(DetectLink, Cases) {
  const std::string long_path = "https://example.com/" + std::string(2048 - 20, 'a');
  struct Case {
    std::string text;
    std::optional<std::string> link;
  } cases[] = {
      {"  <https://Example.COM/Path/To?q=1>  ", "https://example.com/Path/To?q=1"},
      {"www.example.com", "https://www.example.com/"},
      {"WWW.Example.com/A", "https://www.example.com/A"},
      {"HTTPS://EXAMPLE.COM", "https://example.com/"},
      {"Http://example.com:80/x", "http://example.com/x"},
      {"https://example.com:8443", "https://example.com:8443/"},
      {"\"https://example.com/a b\"", std::nullopt},
      {"'https://example.com/'", "https://example.com/"},
      {"'https://example.com/a'\x01", "https://example.com/a"},
      {"\x1f\"https://example.com/a\"\x02", "https://example.com/a"},
      {"\"\thttps://example.com/\"", std::nullopt},
      {"\u00a0\u3000https://example.com/\u2028", "https://example.com/"},
      {"https://example.com/\u00a0x", std::nullopt},
      {"https://example.com/\u200ax", std::nullopt},
      {"https://example.com/a\tb", std::nullopt},
      {"https://example.com/ä", "https://example.com/%C3%A4"},
      {"https://bücher.example/", "https://xn--bcher-kva.example/"},
      {"example.com", std::nullopt},
      {"ftp://example.com/file", std::nullopt},
      {"mailto:someone@example.com", std::nullopt},
      {"https://example.com/a b", std::nullopt},
      {"\" https://example.com/ \"", std::nullopt},
      {"https://8.8.8.8/", std::nullopt},
      {"https://[2606:4700::1111]/", std::nullopt},
      {"http://0x08080808/", std::nullopt},
      {"https://localhost/", std::nullopt},
      {"https://nas/", std::nullopt},
      {"https://printer.local/", std::nullopt},
      {"https://tv.home.arpa/", std::nullopt},
      {"https://mail.corp/", std::nullopt},
      {"https://fritz.box/", std::nullopt},
      {"https://-evil.example/", std::nullopt},
      {"www.evil-.example", std::nullopt},
      {"www.", std::nullopt},
      {"https://example.com./a", "https://example.com./a"},
      {"https://", std::nullopt},
      {"http://exa mple.com", std::nullopt},
      {"https://exa%20mple.com", std::nullopt},
      {"", std::nullopt},
      {"<<>>", std::nullopt},
      {"https:", std::nullopt},
      {long_path, long_path},
      {long_path + "a", std::nullopt},
      {"  " + long_path + "  ", long_path},
  };
  // The input is printed on failure because the loop gives the rows no other name.
  for (const auto& c : cases) EXPECT_EQ(detect_link(c.text), c.link) << c.text;
}

}  // namespace
}  // namespace velorin
