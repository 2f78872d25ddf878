/*
 * Parses URLs into their parts, resolves references against a base and writes them back as text,
 * following the state machine of the URL standard. parse and resolve both enter Parser::run, which
 * cleans the input and feeds it byte by byte through the states, filling a Url as it goes. Host
 * text goes through parse_host_impl, which treats it as IPv6, opaque text or a domain; a domain is
 * percent-decoded, mapped to ASCII and only then tested for being an IPv4 address. Parts are
 * stored already encoded, so the serializers only join them.
 */
#include "base/url.h"

#include <unicode/uidna.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "base/text.h"

namespace velorin::url {

namespace {

// Lies outside the byte range 0 to 255, so the end of input can share a variable with real
// characters and matches none of them.
constexpr int kEof = -1;

bool is_alpha(int c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(int c) {
  return c >= '0' && c <= '9';
}
bool is_hex(int c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// Expects a character that is_hex accepts: whatever is not a digit or a lower-case a to f is
// computed as an upper-case letter.
int hex_value(int c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}
char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The percent-encode sets, each a superset of the one before it.
enum class EncodeSet { C0, Fragment, Query, SpecialQuery, Path, Userinfo };

bool in_set(unsigned char c, EncodeSet set) {
  // Control characters, DEL and all bytes of non-ASCII characters are encoded in every set, so
  // UTF-8 text is escaped byte by byte: "é" becomes "%C3%A9".
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case EncodeSet::C0:
      return false;
    case EncodeSet::Fragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::Query:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::SpecialQuery:
      return in_set(c, EncodeSet::Query) || c == '\'';
    case EncodeSet::Path:
      return in_set(c, EncodeSet::Query) || c == '?' || c == '^' || c == '`' || c == '{' ||
             c == '}';
    case EncodeSet::Userinfo:
      return in_set(c, EncodeSet::Path) || c == '/' || c == ':' || c == ';' || c == '=' ||
             c == '@' || (c >= '[' && c <= ']') || c == '|';
  }
  return false;
}

// in_set as a table, one row per set: the parser asks it for every byte.
struct EncodeTable {
  // The row is the numeric value of the EncodeSet, so a set added to the enum needs another row
  // here and in the loop below.
  bool encode[6][256];
  EncodeTable() {
    for (int set = 0; set < 6; ++set)
      for (int c = 0; c < 256; ++c)
        encode[set][c] = in_set(static_cast<unsigned char>(c), static_cast<EncodeSet>(set));
  }
};
const EncodeTable kEncodeTable;

// '%' belongs to no set, so escapes already in the input pass through unchanged: "%41" stays "%41"
// and is not turned into "%2541".
void append_encoded(std::string& out, unsigned char c, EncodeSet set) {
  static const char kHex[] = "0123456789ABCDEF";
  if (kEncodeTable.encode[static_cast<int>(set)][c]) {
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 15];
  } else {
    out += static_cast<char>(c);
  }
}

bool is_special_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

// Nothing for "file", which is special but has no port, and for every scheme that is not special.
std::optional<uint16_t> default_port(std::string_view s) {
  if (s == "http" || s == "ws") return 80;
  if (s == "https" || s == "wss") return 443;
  if (s == "ftp") return 21;
  return std::nullopt;
}

bool forbidden_host(unsigned char c) {
  switch (c) {
    case 0:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

// A domain has been percent-decoded before this test, so a '%' still in it is refused. Opaque
// hosts use forbidden_host, which lets '%' through because their escapes are kept.
bool forbidden_domain(unsigned char c) {
  return forbidden_host(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

bool is_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && s[1] == ':';
}
// The letter must stand alone as a path segment: "C:/x" and "C|" match, "C:x" does not.
bool starts_with_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}
bool single_dot(std::string_view s) {
  return s == "." || iequals(s, "%2e");
}
// Path segments are compared in their encoded form, so the escaped spellings of a dot have to be
// listed; otherwise "%2e%2e" would be kept as an ordinary name.
bool double_dot(std::string_view s) {
  return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}

// Parses one IPv4 part; nullopt on failure. Values beyond 32 bits saturate, which is enough for
// the range checks that follow.
std::optional<uint64_t> parse_ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  // The prefix picks the base: "0x10" is 16, "010" is 8 and "10" is 10. A lone "0" is too short
  // for the octal case and is read as decimal.
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  // Only "0x" or "0X" can be empty here, since the octal case keeps at least one digit; it counts
  // as zero.
  if (s.empty()) return 0;
  uint64_t value = 0;
  for (char c : s) {
    int d;
    if (radix == 16 && is_hex(c))
      d = hex_value(c);
    else if (radix == 10 && is_digit(c))
      d = c - '0';
    else if (radix == 8 && c >= '0' && c <= '7')
      d = c - '0';
    else
      return std::nullopt;
    value = value * radix + d;
    // The cap of 2^40 stays above the largest limit, 2^32, so a huge number is still refused,
    // while the next multiplication by 16 cannot overflow 64 bits.
    if (value > (uint64_t{1} << 40)) value = uint64_t{1} << 40;
  }
  return value;
}

// Decides by the last label whether a domain must be an IPv4 address. Once this is true, a failed
// parse_ipv4 makes the whole host invalid; it does not fall back to a domain.
bool ends_in_number(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t dot = s.find('.', start);
    parts.push_back(s.substr(start, dot == std::string_view::npos ? s.npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // One trailing dot is allowed, so "1.2.3.4." is judged by its "4". A text without any label is
  // not a number.
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  // Digits alone are enough even where the number itself does not parse: "a.09" ends in a number,
  // although 9 is no octal digit, and is then refused as a host.
  if (!last.empty() && std::all_of(last.begin(), last.end(), [](char c) { return is_digit(c); }))
    return true;
  return parse_ipv4_number(last).has_value();
}

struct Host {
  std::string text;
  HostKind kind;
};

// A special scheme's host is a domain or an address; any other scheme's is opaque text.
enum class HostRules { Domain, Opaque };

// The one place that ties the scheme to the host syntax; the file states pass HostRules::Domain
// themselves.
HostRules host_rules(bool special) {
  return special ? HostRules::Domain : HostRules::Opaque;
}

// Nothing when the host is invalid. Brackets are looked at first, so IPv6 addresses are accepted
// under both rules. The IPv6 text is written again from its pieces, which gives one spelling for
// equal addresses.
std::optional<Host> parse_host_impl(std::string_view input, HostRules rules) {
  if (!input.empty() && input.front() == '[') {
    // A lone "[" already fails the first test, so the substr below never gets a negative length.
    if (input.back() != ']' || input.size() < 2) return std::nullopt;
    auto a = parse_ipv6(input.substr(1, input.size() - 2));
    if (!a) return std::nullopt;
    return Host{"[" + serialize_ipv6(*a) + "]", HostKind::IPv6};
  }
  if (rules == HostRules::Opaque) {
    std::string out;
    for (unsigned char c : input) {
      if (forbidden_host(c)) return std::nullopt;
      append_encoded(out, c, EncodeSet::C0);
    }
    return Host{std::move(out), HostKind::Opaque};
  }
  // Decoding can produce any byte, valid UTF-8 or not, and the mapping that follows works on
  // characters, so bad bytes become U+FFFD first.
  std::string domain = to_valid_utf8(percent_decode(input));
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return std::nullopt;
  // Tested after decoding and mapping, so that an escaped spelling such as "%31.1" is recognised
  // as well: it becomes "1.1" and then 1.0.0.1.
  if (ends_in_number(*ascii)) {
    auto v4 = parse_ipv4(*ascii);
    if (!v4) return std::nullopt;
    return Host{serialize_ipv4(*v4), HostKind::IPv4};
  }
  return Host{std::move(*ascii), HostKind::Domain};
}

}  // namespace

std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    // A '%' without two hex digits behind it is copied as it is: "%4" and "%zz" come out
    // unchanged.
    if (in[i] == '%' && i + 2 < in.size() && is_hex(in[i + 1]) && is_hex(in[i + 2])) {
      out += static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2]));
      i += 2;
    } else {
      out += in[i];
    }
  }
  return out;
}

std::optional<uint32_t> parse_ipv4(std::string_view input) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t dot = input.find('.', start);
    parts.push_back(input.substr(start, dot == std::string_view::npos ? input.npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // Drops the empty part after one trailing dot. Any other empty part reaches parse_ipv4_number
  // and fails.
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<uint64_t> numbers;
  for (auto p : parts) {
    auto n = parse_ipv4_number(p);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  // Every part but the last stands for exactly one byte.
  for (size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  uint64_t last = numbers.back();
  // The last part fills the bytes that are left. With two parts it may use three bytes, so its
  // limit is 2^24; with four parts it is 256.
  if (last >= (uint64_t{1} << (8 * (5 - numbers.size())))) return std::nullopt;
  uint64_t v = last;
  // "127.1" has the last part 1 and adds 127 << 24, which gives 127.0.0.1.
  for (size_t i = 0; i + 1 < numbers.size(); ++i) v += numbers[i] << (8 * (3 - i));
  return static_cast<uint32_t>(v);
}

// Fills the pieces from the left and remembers in `compress` where "::" stood; the pieces read
// after it are moved to the right end at the close. The whole input must be the address, without
// brackets.
std::optional<std::array<uint16_t, 8>> parse_ipv6(std::string_view in) {
  std::array<uint16_t, 8> a{};
  int piece = 0;
  int compress = -1;
  size_t p = 0;
  auto c = [&]() -> int { return p < in.size() ? static_cast<unsigned char>(in[p]) : kEof; };
  if (c() == ':') {
    if (p + 1 >= in.size() || in[p + 1] != ':') return std::nullopt;
    p += 2;
    // Counts one zero piece for the gap, so `compress` is the index of the first piece after it.
    // "::" therefore always stands for at least one piece.
    compress = ++piece;
  }
  while (c() != kEof) {
    // More text after eight pieces means the address is too long; this also keeps the writes below
    // inside the array.
    if (piece == 8) return std::nullopt;
    if (c() == ':') {
      // A second "::" would leave the length of both gaps open.
      if (compress != -1) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && is_hex(c())) {
      value = value * 16 + hex_value(c());
      ++p;
      ++length;
    }
    if (c() == '.') {
      if (length == 0) return std::nullopt;
      // The digits just read as hex are the first decimal number of an IPv4 tail, so they are read
      // again from their start.
      p -= length;
      // The tail takes two pieces, so at most six may come before it.
      if (piece > 6) return std::nullopt;
      int seen = 0;
      while (c() != kEof) {
        int v4 = -1;
        if (seen > 0) {
          if (c() == '.' && seen < 4)
            ++p;
          else
            return std::nullopt;
        }
        if (!is_digit(c())) return std::nullopt;
        while (is_digit(c())) {
          int n = c() - '0';
          if (v4 == -1)
            v4 = n;
          else if (v4 == 0)
            return std::nullopt;
          else
            v4 = v4 * 10 + n;
          if (v4 > 255) return std::nullopt;
          ++p;
        }
        // Two numbers share a piece, high byte first: 192 and 168 give 0xC0A8. `piece` moves on
        // after the second and the fourth number.
        a[piece] = static_cast<uint16_t>(a[piece] * 0x100 + v4);
        ++seen;
        if (seen == 2 || seen == 4) ++piece;
      }
      if (seen != 4) return std::nullopt;
      // Leaves the loop over the pieces, since an IPv4 tail is always the end of the address.
      break;
    } else if (c() == ':') {
      ++p;
      // A single colon must be followed by another piece, so "1:" fails, while in "1::" the second
      // colon is handled at the top of the loop.
      if (c() == kEof) return std::nullopt;
    } else if (c() != kEof) {
      return std::nullopt;
    }
    a[piece++] = static_cast<uint16_t>(value);
  }
  if (compress != -1) {
    // The number of pieces read after "::". For "1::2" the 2 sits at index 2 with `compress` 2, so
    // one swap moves it to index 7 and leaves zeros between.
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(a[piece], a[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return a;
}

std::string serialize_ipv4(uint32_t v) {
  std::string out;
  for (int i = 3; i >= 0; --i) {
    out += std::to_string((v >> (8 * i)) & 255);
    if (i) out += '.';
  }
  return out;
}

std::string serialize_ipv6(const std::array<uint16_t, 8>& a) {
  // The first longest run of two or more zero pieces is compressed.
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (a[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && a[j] == 0) ++j;
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && a[i] == 0) continue;
    ignore0 = false;
    if (i == best) {
      // The piece before the run has already written its own colon, so one more completes "::". At
      // the start of the address both are needed.
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    char buf[5];
    int n = 0;
    bool lead = true;
    for (int s = 12; s >= 0; s -= 4) {
      int d = (a[i] >> s) & 15;
      // Skips leading zeros but never the last digit, so a zero piece that is not compressed is
      // written as "0".
      if (lead && d == 0 && s != 0) continue;
      lead = false;
      buf[n++] = kHex[d];
    }
    out.append(buf, n);
    if (i != 7) out += ':';
  }
  return out;
}

namespace {

// ICU's mapping data can be a Unicode version behind the URL standard's. These are the
// UTS #46 mappings that changed with Unicode 15.1, applied before ICU sees the name; on a newer
// ICU they are what it does anyway.
std::string apply_newer_idna_mappings(std::string_view domain) {
  std::string out;
  out.reserve(domain.size());
  for (size_t i = 0; i < domain.size();) {
    char32_t cp;
    size_t start = i;
    if (!next_code_point(domain, i, cp)) {
      // An invalid byte is passed on untouched; only complete characters are mapped.
      out += domain[i++];
      continue;
    }
    char32_t to = cp;
    switch (cp) {
      case 0x1E9E:
        to = 0xDF;
        break;  // capital sharp s: now the small one, not "ss"
      case 0x04C0:
        to = 0x04CF;
        break;  // Cyrillic palochka
      case 0x2183:
        to = 0x2184;
        break;  // reversed Roman numeral one hundred
      case 0x2F868:
        to = 0x36FC;
        break;  // CJK compatibility ideographs
      case 0x2F874:
        to = 0x5F53;
        break;
      case 0x2F91F:
        to = 0x243AB;
        break;
      case 0x2F95F:
        to = 0x7AEE;
        break;
      case 0x2F9BF:
        to = 0x45D7;
        break;
      case 0x180E:  // Mongolian vowel separator and the deprecated
      case 0x206A:
      case 0x206B:
      case 0x206C:  // format controls: now ignored
      case 0x206D:
      case 0x206E:
      case 0x206F:
        // Zero marks a character to be dropped; nothing is appended for it after the switch.
        to = 0;
        break;
      default:
        // Copies the original bytes and goes on with the loop, so unlisted characters are never
        // encoded again.
        out.append(domain.substr(start, i - start));
        continue;
    }
    if (to != 0) append_utf8(out, to);
  }
  return out;
}

}  // namespace

std::optional<std::string> domain_to_ascii(std::string_view input) {
  // An ASCII name is only lower-cased, punycode labels included (the URL standard leaves their
  // validity to DNS); ICU's UTS #46 processing is for the others.
  const bool fast = std::all_of(input.begin(), input.end(),
                                [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  std::string mapped;
  std::string_view domain = input;
  if (!fast) {
    mapped = apply_newer_idna_mappings(input);
    domain = mapped;
  }
  std::string out;
  if (fast) {
    out = ascii_lower(domain);
  } else {
    UErrorCode status = U_ZERO_ERROR;
    // Opened on the first non-ASCII name and kept for the life of the process. `status` is only
    // written by that first call, so the null test is what tells later calls that opening failed.
    static const auto* idna =
        uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                            UIDNA_NONTRANSITIONAL_TO_UNICODE,
                        &status);
    if (!idna) return std::nullopt;
    status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    // A first guess at the size. When it is too small, ICU returns the length it needs, and the
    // second call below uses exactly that.
    std::string buf(domain.size() * 4 + 64, '\0');
    int32_t n =
        uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), buf.data(),
                               static_cast<int32_t>(buf.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      status = U_ZERO_ERROR;
      info = UIDNA_INFO_INITIALIZER;
      buf.assign(n, '\0');
      n = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                                 buf.data(), static_cast<int32_t>(buf.size()), &info, &status);
    }
    if (U_FAILURE(status)) return std::nullopt;
    // CheckHyphens and VerifyDnsLength are off: their findings are not errors here.
    uint32_t ignored = UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN |
                       UIDNA_ERROR_HYPHEN_3_4 | UIDNA_ERROR_EMPTY_LABEL |
                       UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;
    if (info.errors & ~ignored) return std::nullopt;
    out.assign(buf.data(), n);
  }
  // A name can lose all its characters: one made only of U+206A is emptied by the mapping above.
  if (out.empty()) return std::nullopt;
  // Has to come last, because the name may contain characters that were escaped in the URL:
  // "a%2Fb" arrives here as "a/b" and is refused.
  for (unsigned char c : out)
    if (forbidden_domain(c)) return std::nullopt;
  return out;
}

// Applies the rules for special schemes, so the result is a lower-case ASCII domain, a dotted IPv4
// address or an IPv6 address in brackets.
std::optional<std::string> parse_host(std::string_view input) {
  if (input.empty()) return std::nullopt;
  auto h = parse_host_impl(input, HostRules::Domain);
  if (!h) return std::nullopt;
  return std::move(h->text);
}

bool Url::special() const {
  return is_special_scheme(scheme_);
}

// An explicit port wins, then the scheme's default. The result is 0 when there is neither.
uint16_t Url::effective_port() const {
  if (port_) return *port_;
  return default_port(scheme_).value_or(0);
}

// Each segment brings its own leading slash, so no segments give an empty path, one empty segment
// gives "/", and "a" with an empty one gives "/a/".
std::string Url::path() const {
  if (opaque_path_) return opaque_;
  std::string out;
  for (const auto& s : segments_) {
    out += '/';
    out += s;
  }
  return out;
}

std::string Url::href_without_fragment() const {
  std::string out = scheme_;
  out += ':';
  if (has_host()) {
    out += "//";
    if (!username_.empty() || !password_.empty()) {
      out += username_;
      if (!password_.empty()) {
        out += ':';
        out += password_;
      }
      out += '@';
    }
    out += host_;
    if (port_) {
      out += ':';
      out += std::to_string(*port_);
    }
  } else if (!opaque_path_ && segments_.size() > 1 && segments_[0].empty()) {
    // Without a host, a path such as "//x" would be read back as an authority. The "/." in front
    // prevents this, and the parser drops it again as a single-dot segment.
    out += "/.";
  }
  out += path();
  if (query_) {
    out += '?';
    out += *query_;
  }
  return out;
}

std::string Url::href() const {
  std::string out = href_without_fragment();
  if (fragment_) {
    out += '#';
    out += *fragment_;
  }
  return out;
}

// The states of Parser::run, each named after what the next byte is expected to belong to.
enum class State {
  SchemeStart,
  Scheme,
  NoScheme,
  SpecialRelativeOrAuthority,
  PathOrAuthority,
  Relative,
  RelativeSlash,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

// Holds the state machine and the steps that several states share. Its functions are static and
// write straight into the Url being built; a false or empty result ends the parse, and the
// half-filled Url is dropped.
class Parser {
 public:
  static std::optional<Url> run(std::string_view raw, const Url* base);

 private:
  static void shorten(Url& u) {
    if (u.scheme_ == "file" && u.segments_.size() == 1 &&
        is_normalized_drive_letter(u.segments_[0]))
      return;
    if (!u.segments_.empty()) u.segments_.pop_back();
  }
  static void copy_authority(Url& u, const Url& b) {
    u.username_ = b.username_;
    u.password_ = b.password_;
    u.host_ = b.host_;
    u.host_kind_ = b.host_kind_;
    u.port_ = b.port_;
  }
  // Changes the Url only when the host parses.
  static bool set_host(Url& u, std::string_view buffer, HostRules rules) {
    auto h = parse_host_impl(buffer, rules);
    if (!h) return false;
    u.host_ = std::move(h->text);
    u.host_kind_ = h->kind;
    return true;
  }
};

std::optional<Url> Parser::run(std::string_view raw, const Url* base) {
  // Leading and trailing C0 controls and spaces go, and so does every tab and newline.
  std::string valid = to_valid_utf8(raw);
  std::string_view trimmed = valid;
  while (!trimmed.empty() && static_cast<unsigned char>(trimmed.front()) <= 0x20)
    trimmed.remove_prefix(1);
  while (!trimmed.empty() && static_cast<unsigned char>(trimmed.back()) <= 0x20)
    trimmed.remove_suffix(1);
  std::string in;
  in.reserve(trimmed.size());
  for (char ch : trimmed)
    if (ch != '\t' && ch != '\n' && ch != '\r') in += ch;

  Url url;
  bool special = false;  // url.special(), kept as the scheme changes
  State state = State::SchemeStart;
  std::string buffer;
  bool at_seen = false, inside_brackets = false, password_seen = false;
  const ptrdiff_t n = static_cast<ptrdiff_t>(in.size());
  auto remaining_starts = [&](ptrdiff_t p, char ch) { return p + 1 < n && in[p + 1] == ch; };

  // Each turn handles one byte, and one more turn with kEof closes the last part. A state that
  // only chooses its successor does --p, so that the next state sees the same byte, or the same
  // end of input.
  for (ptrdiff_t p = 0;; ++p) {
    const int c = p < n ? static_cast<unsigned char>(in[p]) : kEof;
    switch (state) {
      case State::SchemeStart:
        if (is_alpha(c)) {
          buffer += lower(static_cast<char>(c));
          state = State::Scheme;
        } else {
          state = State::NoScheme;
          --p;
        }
        break;

      case State::Scheme:
        if (c != kEof && (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.')) {
          buffer += lower(static_cast<char>(c));
        } else if (c == ':') {
          url.scheme_ = std::move(buffer);
          special = url.special();
          buffer.clear();
          if (url.scheme_ == "file") {
            state = State::File;
          } else if (special && base && base->scheme_ == url.scheme_) {
            state = State::SpecialRelativeOrAuthority;
          } else if (special) {
            state = State::SpecialAuthoritySlashes;
          } else if (remaining_starts(p, '/')) {
            state = State::PathOrAuthority;
            ++p;
          } else {
            url.opaque_path_ = true;
            state = State::OpaquePath;
          }
        } else {
          buffer.clear();
          state = State::NoScheme;
          // There is no scheme after all, as in "img/a.png", so reading starts again at the first
          // byte with the loop's ++p.
          p = -1;
        }
        break;

      case State::NoScheme:
        // A relative reference needs a base. An opaque base such as "mailto:x" has no path to
        // resolve against, so only a fragment can be put on it.
        if (!base || (base->opaque_path_ && c != '#')) return std::nullopt;
        if (base->opaque_path_ && c == '#') {
          url.scheme_ = base->scheme_;
          special = url.special();
          url.opaque_path_ = true;
          url.opaque_ = base->opaque_;
          url.query_ = base->query_;
          url.fragment_ = "";
          state = State::Fragment;
        } else if (base->scheme_ != "file") {
          state = State::Relative;
          --p;
        } else {
          state = State::File;
          --p;
        }
        break;

      case State::SpecialRelativeOrAuthority:
        if (c == '/' && remaining_starts(p, '/')) {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = State::Relative;
          --p;
        }
        break;

      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
        } else {
          // The first slash was consumed in the scheme state, so this byte already belongs to the
          // first segment.
          state = State::Path;
          --p;
        }
        break;

      case State::Relative:
        url.scheme_ = base->scheme_;
        special = url.special();
        if (c == '/' || (special && c == '\\')) {
          state = State::RelativeSlash;
        } else {
          copy_authority(url, *base);
          url.segments_ = base->segments_;
          url.query_ = base->query_;
          // What the reference starts with decides how much of the base stays: "?" keeps the path,
          // "#" keeps the query too, and an empty reference keeps everything but the fragment.
          if (c == '?') {
            url.query_ = "";
            state = State::Query;
          } else if (c == '#') {
            url.fragment_ = "";
            state = State::Fragment;
          } else if (c != kEof) {
            url.query_.reset();
            // Removes the base's last segment, so "c" against "/a/b" gives "/a/c".
            shorten(url);
            state = State::Path;
            --p;
          }
        }
        break;

      case State::RelativeSlash:
        if (special && (c == '/' || c == '\\')) {
          state = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::Authority;
        } else {
          // A single leading slash keeps the host, user and port, but starts the path anew.
          copy_authority(url, *base);
          state = State::Path;
          --p;
        }
        break;

      case State::SpecialAuthoritySlashes:
        if (c == '/' && remaining_starts(p, '/')) {
          ++p;
        } else {
          --p;
        }
        state = State::SpecialAuthorityIgnoreSlashes;
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::Authority;
          --p;
        }
        break;

      case State::Authority:
        if (c == '@') {
          // The '@' found earlier was part of the user information, since another one follows.
          // "a@b@h" gives the user "a%40b" and the host "h".
          if (at_seen) buffer.insert(0, "%40");
          at_seen = true;
          for (unsigned char b : buffer) {
            // Only the first colon separates name and password; later ones are encoded into the
            // password.
            if (b == ':' && !password_seen) {
              password_seen = true;
              continue;
            }
            append_encoded(password_seen ? url.password_ : url.username_, b, EncodeSet::Userinfo);
          }
          buffer.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          // Credentials with nothing behind the '@' have no host to belong to.
          if (at_seen && buffer.empty()) return std::nullopt;
          // The buffered text turned out to be the host, so go back to its first byte. The extra 1
          // makes up for the loop's ++p.
          p -= static_cast<ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::Host;
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::Host:
        // A colon inside brackets belongs to an IPv6 address and does not start the port.
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return std::nullopt;
          if (!set_host(url, buffer, host_rules(special))) return std::nullopt;
          buffer.clear();
          state = State::Port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          --p;
          if (special && buffer.empty()) return std::nullopt;
          if (buffer.empty()) {
            url.host_.clear();
            url.host_kind_ = HostKind::Empty;
          } else if (!set_host(url, buffer, host_rules(special))) {
            return std::nullopt;
          }
          buffer.clear();
          state = State::PathStart;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer += static_cast<char>(c);
        }
        break;

      case State::Port:
        if (is_digit(c)) {
          buffer += static_cast<char>(c);
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          if (!buffer.empty()) {
            uint32_t v = 0;
            for (char d : buffer) {
              v = v * 10 + (d - '0');
              // Tested after every digit, so a long run of digits cannot overflow `v`.
              if (v > 65535) return std::nullopt;
            }
            if (default_port(url.scheme_) == v)
              url.port_.reset();
            else
              url.port_ = static_cast<uint16_t>(v);
            buffer.clear();
          }
          state = State::PathStart;
          --p;
        } else {
          return std::nullopt;
        }
        break;

      case State::File:
        url.scheme_ = "file";
        special = url.special();
        // A file URL starts with an empty host, which a base or a host in the text may replace
        // below.
        url.host_.clear();
        url.host_kind_ = HostKind::Empty;
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else if (base && base->scheme_ == "file") {
          url.host_ = base->host_;
          url.host_kind_ = base->host_kind_;
          url.segments_ = base->segments_;
          url.query_ = base->query_;
          if (c == '?') {
            url.query_ = "";
            state = State::Query;
          } else if (c == '#') {
            url.fragment_ = "";
            state = State::Fragment;
          } else if (c != kEof) {
            url.query_.reset();
            // A reference that starts with a drive letter is a full path, so the base's segments
            // go; otherwise only the last one is removed.
            if (!starts_with_drive_letter(std::string_view(in).substr(p)))
              shorten(url);
            else
              url.segments_.clear();
            state = State::Path;
            --p;
          }
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state = State::FileHost;
        } else {
          if (base && base->scheme_ == "file") {
            url.host_ = base->host_;
            url.host_kind_ = base->host_kind_;
            if (!starts_with_drive_letter(std::string_view(in).substr(std::min(p, n))) &&
                !base->segments_.empty() && is_normalized_drive_letter(base->segments_[0]))
              url.segments_.push_back(base->segments_[0]);
          }
          state = State::Path;
          --p;
        }
        break;

      case State::FileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (is_drive_letter(buffer)) {
            state = State::Path;
          } else if (buffer.empty()) {
            url.host_.clear();
            url.host_kind_ = HostKind::Empty;
            state = State::PathStart;
          } else {
            if (!set_host(url, buffer, HostRules::Domain)) return std::nullopt;
            // On a file URL this name means the same as no host, so both forms are stored alike.
            if (url.host_ == "localhost") {
              url.host_.clear();
              url.host_kind_ = HostKind::Empty;
            }
            buffer.clear();
            state = State::PathStart;
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::PathStart:
        if (special) {
          state = State::Path;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          url.query_ = "";
          state = State::Query;
        } else if (c == '#') {
          url.fragment_ = "";
          state = State::Fragment;
        } else if (c != kEof) {
          state = State::Path;
          if (c != '/') --p;
        }
        break;

      case State::Path: {
        const bool slash = c == '/' || (special && c == '\\');
        if (c == kEof || slash || c == '?' || c == '#') {
          if (double_dot(buffer)) {
            shorten(url);
            // When ".." ends the path, an empty segment keeps the closing slash: "/a/b/.." becomes
            // "/a/". If a slash follows, the next segment provides it.
            if (!slash) url.segments_.emplace_back();
          } else if (single_dot(buffer)) {
            if (!slash) url.segments_.emplace_back();
          } else {
            // Only the first segment of a file path can be a drive; "C|" is stored as "C:", the
            // form that shorten recognises.
            if (url.scheme_ == "file" && url.segments_.empty() && is_drive_letter(buffer))
              buffer[1] = ':';
            url.segments_.push_back(std::move(buffer));
          }
          // The string may have been moved from, so it is cleared before the next segment uses it.
          buffer.clear();
          if (c == '?') {
            url.query_ = "";
            state = State::Query;
          } else if (c == '#') {
            url.fragment_ = "";
            state = State::Fragment;
          }
        } else {
          // Bytes are encoded as they enter the buffer; dots and '%' stay as they are, so the
          // dot-segment tests above still work.
          append_encoded(buffer, static_cast<unsigned char>(c), EncodeSet::Path);
        }
        break;
      }

      case State::OpaquePath:
        if (c == '?') {
          url.query_ = "";
          state = State::Query;
        } else if (c == '#') {
          url.fragment_ = "";
          state = State::Fragment;
        } else if (c == ' ') {
          // A space before a query or fragment is kept visible, so the path cannot end in one.
          url.opaque_ += (remaining_starts(p, '?') || remaining_starts(p, '#')) ? "%20" : " ";
        } else if (c != kEof) {
          append_encoded(url.opaque_, static_cast<unsigned char>(c), EncodeSet::C0);
        }
        break;

      case State::Query:
        if (c == '#') {
          url.fragment_ = "";
          state = State::Fragment;
        } else if (c != kEof) {
          // The states that lead here set query_ to an empty string first, so there is a value to
          // append to; an empty query after '?' thus differs from no query. Fragments work in the
          // same way.
          append_encoded(*url.query_, static_cast<unsigned char>(c),
                         special ? EncodeSet::SpecialQuery : EncodeSet::Query);
        }
        break;

      case State::Fragment:
        if (c != kEof)
          append_encoded(*url.fragment_, static_cast<unsigned char>(c), EncodeSet::Fragment);
        break;
    }
    // The end of input has been handled and no state asked to see it again by stepping back.
    if (p >= n) break;
  }
  return url;
}

std::optional<Url> parse(std::string_view input, const Url* base) {
  return Parser::run(input, base);
}

std::optional<Url> resolve(const Url& base, std::string_view reference) {
  return Parser::run(reference, &base);
}

// Keeps the order of the fields and any repeated names. Pieces without '=' get an empty value, and
// empty pieces are skipped: "a=1&&b" gives a with "1" and b with "".
std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view input) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t start = 0;
  // After the last piece `start` is one beyond the size, which ends the loop; an empty input takes
  // one turn and yields nothing.
  while (start <= input.size()) {
    size_t amp = input.find('&', start);
    if (amp == std::string_view::npos) amp = input.size();
    std::string_view seq = input.substr(start, amp - start);
    start = amp + 1;
    if (seq.empty()) continue;
    size_t eq = seq.find('=');
    std::string name(seq.substr(0, eq));
    std::string value(eq == std::string_view::npos ? "" : seq.substr(eq + 1));
    // Must happen before percent-decoding, so that an escaped plus, "%2B", comes out as '+' and
    // not as a space.
    std::replace(name.begin(), name.end(), '+', ' ');
    std::replace(value.begin(), value.end(), '+', ' ');
    out.emplace_back(to_valid_utf8(percent_decode(name)), to_valid_utf8(percent_decode(value)));
  }
  return out;
}

}  // namespace velorin::url
