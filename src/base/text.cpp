/*
 * Validates, decodes, trims, counts and encodes UTF-8 text. Decoding rests on one check,
 * utf8_sequence, called directly or through next_code_point, so the functions agree on what a
 * valid character is. Where a loop meets an invalid byte it either stops or steps over that single
 * byte, so it ends whatever the input is. No state is kept, and a returned string_view is a part
 * of the caller's text, which must outlive it.
 */
#include "base/text.h"

#include <cstdint>

namespace velorin {
namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 when it is not one.
size_t utf8_sequence(std::string_view s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  const uint8_t c = b(i);
  if (c < 0x80) return 1;
  size_t n;
  uint32_t cp;
  if ((c & 0xE0) == 0xC0) {
    n = 2;
    cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3;
    cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  // Checked before the continuation bytes are read, so a sequence cut off by the end of the text
  // counts as invalid.
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // Refuses overlong forms, where a value takes more bytes than it needs: C0 AF would give 0x2F,
  // which fits in one byte.
  if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000)) return 0;
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The caller must make sure that i is below s.size(), since the first byte is read unchecked. On
// failure `out` keeps its old value too.
bool next_code_point(std::string_view s, size_t& i, char32_t& out) {
  const size_t n = utf8_sequence(s, i);
  if (n == 0) return false;
  const auto b = [&](size_t k) { return static_cast<uint8_t>(s[i + k]); };
  char32_t c = n == 1 ? b(0) : n == 2 ? (b(0) & 0x1F) : n == 3 ? (b(0) & 0x0F) : (b(0) & 0x07);
  for (size_t k = 1; k < n; ++k) c = (c << 6) | (b(k) & 0x3F);
  out = c;
  i += n;
  return true;
}

std::string_view trim_unicode_space(std::string_view s) {
  size_t i = 0;
  for (char32_t c; i < s.size();) {
    size_t next = i;
    if (!next_code_point(s, next, c) || !is_unicode_space(c)) break;
    i = next;
  }
  s.remove_prefix(i);
  // From the end: step back over continuation bytes to the start of the last character.
  while (!s.empty()) {
    size_t start = s.size() - 1;
    while (start > 0 && (static_cast<uint8_t>(s[start]) & 0xC0) == 0x80 && s.size() - start < 4)
      --start;
    size_t at = start;
    char32_t c;
    // The decoded character must end exactly at the end of the text. With a space followed by a
    // stray 0x80, the step back lands on the space, but `at` stops one byte short and nothing is
    // trimmed.
    if (!next_code_point(s, at, c) || at != s.size() || !is_unicode_space(c)) break;
    s.remove_suffix(s.size() - start);
  }
  return s;
}

std::u32string_view trim_unicode_space(std::u32string_view s) {
  while (!s.empty() && is_unicode_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_unicode_space(s.back())) s.remove_suffix(1);
  return s;
}

bool is_unicode_blank(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    char32_t c;
    if (!next_code_point(s, i, c) || !is_unicode_space(c)) return false;
  }
  return true;
}

size_t count_code_points(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++n) {
    char32_t c;
    if (!next_code_point(s, i, c)) ++i;
  }
  return n;
}

std::string_view first_code_points(std::string_view s, size_t n) {
  size_t i = 0;
  for (size_t count = 0; i < s.size() && count < n; ++count) {
    char32_t c;
    if (!next_code_point(s, i, c)) ++i;
  }
  return s.substr(0, i);
}

std::string_view utf8_prefix(std::string_view s, size_t limit) {
  if (s.size() <= limit) return s;
  size_t end = limit;
  // When the byte after the cut continues a sequence, cut before that sequence's first byte.
  size_t start = end;
  while (start > 0 && end - start < 3 && (static_cast<uint8_t>(s[start]) & 0xC0) == 0x80) --start;
  // With "aé" and a limit of 2, the cut falls inside "é"; `start` moves back to 1 and only "a" is
  // returned.
  if ((static_cast<uint8_t>(s[start]) & 0xC0) != 0x80) end = start;
  return s.substr(0, end);
}

std::u32string decode_utf8(std::string_view s) {
  std::u32string out;
  // Enough for any input, as each character takes at least one byte.
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    char32_t c;
    if (!next_code_point(s, i, c)) {
      c = 0xFFFD;
      ++i;
    }
    out.push_back(c);
  }
  return out;
}

std::string encode_utf8(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) append_utf8(out, c);
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
    return;
  }
  if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  }
  // The last byte is shared by the two-, three- and four-byte forms: U+20AC gives E2 82 and then
  // AC here.
  out += static_cast<char>(0x80 | (c & 0x3F));
}

size_t count_words(std::string_view s) {
  size_t words = 0;
  bool in_word = false;
  for (size_t i = 0; i < s.size();) {
    // Stays in place when decoding fails, so an invalid byte counts as part of a word.
    char32_t c = 0xFFFD;
    if (!next_code_point(s, i, c)) ++i;
    const bool space = is_unicode_space(c);
    if (!space && !in_word) ++words;
    in_word = !space;
  }
  return words;
}

bool is_valid_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const size_t n = utf8_sequence(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string to_valid_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const size_t n = utf8_sequence(s, i);
    if (n == 0) {
      // One replacement for each bad byte: F0 9F 41 becomes two U+FFFD and "A". The result can
      // therefore be longer than the input.
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && is_ascii_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_ascii_space(s.back())) s.remove_suffix(1);
  return s;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // Searching resumes behind the inserted text, so replacing "a" with "aa" ends. An empty `from`
  // would match at every position and never finish.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

}  // namespace velorin
