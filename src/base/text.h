#pragma once
// Small text helpers shared across modules.
#include <cstddef>
#include <string>
#include <string_view>

namespace velorin {

bool is_valid_utf8(std::string_view bytes);
// Replaces every invalid sequence with U+FFFD.
std::string to_valid_utf8(std::string_view bytes);
// Trims ASCII white space (space, tab, CR, LF, FF, VT) from both ends.
std::string_view trim_ascii(std::string_view s);
std::string ascii_lower(std::string_view s);
// Replaces every occurrence of `from` (not empty) with `to`, left to right; a replacement is never
// searched again.
void replace_all(std::string& text, std::string_view from, std::string_view to);

// The characters with the Unicode White_Space property.
bool is_unicode_space(char32_t c);
// Decodes the UTF-8 sequence at s[i] into `out` and moves i past it; false (i unchanged) for an
// invalid or truncated sequence.
bool next_code_point(std::string_view s, size_t& i, char32_t& out);
// Trims Unicode white space from both ends.
std::string_view trim_unicode_space(std::string_view s);
std::u32string_view trim_unicode_space(std::u32string_view s);
// True for the empty text and for text of Unicode white space only; invalid UTF-8 is not blank.
bool is_unicode_blank(std::string_view s);
// Unicode scalar values; an invalid byte counts as one.
size_t count_code_points(std::string_view s);
// The first `n` Unicode scalar values of `s`, never cutting a character; an invalid byte counts
// as one.
std::string_view first_code_points(std::string_view s, size_t n);
// The first `limit` bytes of `s` at most, shortened so that no UTF-8 sequence is cut.
std::string_view utf8_prefix(std::string_view s, size_t limit);
// Appends the UTF-8 encoding of the scalar value `c`.
void append_utf8(std::string& out, char32_t c);
// The scalar values of `s`; an invalid byte becomes one U+FFFD.
std::u32string decode_utf8(std::string_view s);
// The UTF-8 encoding of scalar values.
std::string encode_utf8(std::u32string_view s);
// Maximal runs of characters that are not Unicode white space.
size_t count_words(std::string_view s);

}  // namespace velorin
