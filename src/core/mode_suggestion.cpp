/*
 * Suggests an answer mode for a text from fixed keyword tables and simple counts. The beginning of
 * the text is trimmed, decoded to code points, lower-cased and split into words, and
 * pick_suggestion tries its rules on these forms in a fixed order: scam, e-mail, foreign language,
 * legal text. The first rule that holds decides, so moving one changes the results. When none
 * holds there is no suggestion.
 */
#include "core/mode_suggestion.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <vector>

#include "base/text.h"

namespace velorin {
namespace {

using Text = std::u32string;

// Below this many characters a text says too little about itself.
constexpr size_t kShortestText = 20;
constexpr size_t kPhoneRun = 8;
constexpr int kScamGroups = 2;
constexpr size_t kLongestScam = 1500;  // exclusive
constexpr size_t kLongerThanEmail = 120;
constexpr size_t kClosingTail = 160;
constexpr size_t kLithuanianLetters = 4;
constexpr size_t kGermanMinWords = 8;
constexpr size_t kLegalStems = 3;
constexpr size_t kLegalMinWords = 25;
// Only the beginning of a text is looked at: a capture may bring hundreds of MiB, and what the
// text is shows in its first pages. Longer than any scam message, so a cut text is never one.
constexpr size_t kLookedAtBytes = 64 * 1024;
// A UTF-8 character takes at most 4 bytes, so 65536 bytes hold at least 16384 characters, well
// above 1500.
static_assert(kLookedAtBytes / 4 >= kLongestScam);

// The last `count` characters of `s` before its trailing white space, read from its end only.
Text utf8_tail(std::string_view s, size_t count) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
  auto end = static_cast<int32_t>(s.size());
  auto previous = [&](int32_t& at) {
    UChar32 c;
    // Steps `at` back by one character and gives a negative value for ill-formed bytes, which
    // become U+FFFD.
    U8_PREV(bytes, 0, at, c);
    return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
  };
  // `end` moves only after the character just read proved to be white space, so it stops right
  // behind the last visible one.
  for (int32_t at = end; at > 0 && is_unicode_space(previous(at));) end = at;
  Text out;
  for (int32_t at = end; at > 0 && out.size() < count;) out.push_back(previous(at));
  std::reverse(out.begin(), out.end());
  return out;
}

bool is_alphanumeric(char32_t c) {
  const auto u = static_cast<UChar32>(c);
  // Every numeric category counts, not just decimal digits.
  return u_isUAlphabetic(u) || (U_GET_GC_MASK(u) & U_GC_N_MASK) != 0;
}

Text lower_case(const Text& t) {
  std::u16string wide;
  wide.reserve(t.size());
  for (char32_t c : t) {
    // ICU's case mapping works on UTF-16, so characters above U+FFFF go in as surrogate pairs.
    if (c <= 0xFFFF) {
      wide.push_back(static_cast<char16_t>(c));
    } else {
      wide.push_back(static_cast<char16_t>(U16_LEAD(c)));
      wide.push_back(static_cast<char16_t>(U16_TRAIL(c)));
    }
  }
  // The root locale's full mapping with its context rules, so a sigma that ends a word maps
  // to the final form.
  std::u16string lower(wide.size() + 16, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  int32_t len = u_strToLower(lower.data(), static_cast<int32_t>(lower.size()), wide.data(),
                             static_cast<int32_t>(wide.size()), "", &status);
  // Lower-casing can lengthen a text beyond the 16 spare units. ICU then reports the length it
  // needs, and a second call with exactly that room succeeds; the missing terminator is only a
  // warning.
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    lower.assign(static_cast<size_t>(len), u'\0');
    status = U_ZERO_ERROR;
    len = u_strToLower(lower.data(), len, wide.data(), static_cast<int32_t>(wide.size()), "",
                       &status);
  }
  // Without a mapping the text goes on unchanged, and keywords then match only where it is already
  // in lower case.
  if (U_FAILURE(status)) return t;
  Text out;
  out.reserve(static_cast<size_t>(len));
  for (int32_t i = 0; i < len;) {
    UChar32 c;
    U16_NEXT(lower.data(), i, len, c);
    out.push_back(static_cast<char32_t>(c));
  }
  return out;
}

// The keyword tables, decoded once.
struct Phrases {
  std::vector<Text> items;
  explicit Phrases(std::initializer_list<std::string_view> list) {
    for (auto p : list) items.push_back(decode_utf8(p));
  }
  bool any_in(const Text& t) const {
    return std::any_of(items.begin(), items.end(),
                       [&](const Text& p) { return t.find(p) != Text::npos; });
  }
  bool any_prefix_of(const Text& t) const {
    return std::any_of(items.begin(), items.end(), [&](const Text& p) { return t.starts_with(p); });
  }
  // Counts different phrases, not occurrences: "clause" five times is still one.
  size_t count_in(const Text& t) const {
    return static_cast<size_t>(std::count_if(
        items.begin(), items.end(), [&](const Text& p) { return t.find(p) != Text::npos; }));
  }
  bool equals_one(const Text& t) const {
    return std::find(items.begin(), items.end(), t) != items.end();
  }
};

// Phrases must be written in lower case, since they are compared with lower-cased text. Except for
// greetings and the German words, they match anywhere, even inside a word, so stems cover several
// endings. A trailing space, as in "pay ", keeps "payload" from matching.
struct Tables {
  std::array<Phrases, 6> pressure{
      Phrases{"skubiai", "nedelsiant", "nedelsdami", "per 24 val", "per 24 h", "šiandien iki",
              "siandien iki", "paskutinis priminimas", "urgent", "immediately", "within 24 hours",
              "final notice", "act now"},
      Phrases{"sumokėk", "sumoket", "sumokėti", "apmokėk", "apmoket", "mokestis", "mokesti",
              "skola", "pay ", "payment", "fee", "outstanding"},
      Phrases{"užblokuota", "uzblokuota", "sustabdyta", "patvirtink paskyr", "patvirtinkite paskyr",
              "suspended", "locked", "verify your account", "unusual activity", "neįprasta veikla"},
      Phrases{"laimėjote", "laimejote", "laimėjai", "laimejai", "prizas", "prizą", "dovanų kortel",
              "you have won", "you've won", "prize", "gift card", "reward"},
      Phrases{"slaptažod", "slaptazod", "pin kod", "kortelės duomen", "korteles duomen", "password",
              "card details", "login details", "security code"},
      Phrases{"siunta", "siuntinys", "muitin", "parcel", "package", "delivery", "customs"},
  };
  Phrases link_markers{"http://", "https://", "www."};
  Phrases call_to_action{"paspausk", "spausk čia", "spauskite", "click here", "tap here"};
  Phrases greetings{"laba diena", "labas", "sveiki", "sveikas", "gerb.",
                    "gerbiam",    "dear ", "hello",  "hi ",     "good morning"};
  Phrases closings{"pagarbiai",  "su pagarba",   "ačiū",         "aciu",    "geros dienos",
                   "linkėjimai", "kind regards", "best regards", "regards", "best,",
                   "thanks",     "thank you",    "sincerely"};
  // Holds both cases because it is compared with the text before lower-casing.
  Text lithuanian = decode_utf8("ąčęėįšųūžĄČĘĖĮŠŲŪŽ");
  Phrases german{"der", "die", "das", "und", "ist", "mit", "wir", "sie", "für", "nicht"};
  Phrases legal{"šalys",       "šalių",         "salys",       "įsipareigoja",  "isipareigoja",
                "sutarties",   "sutartį",       "netesybas",   "netesybų",      "bauda",
                "baudą",       "nuomotojas",    "nuomininkas", "pagal įstatym", "straipsn",
                "įsigalioja",  "vienašališkai", "teisės aktų", "atsakomybė",    "agreement",
                "the parties", "party shall",   "shall be",    "liability",     "terminate",
                "clause",      "pursuant",      "hereby",      "indemnif"};
};

const Tables& tables() {
  // Built on the first call; C++ makes this initialisation safe when several threads arrive
  // together.
  static const Tables t;
  return t;
}

std::vector<Text> split_words(const Text& lower) {
  std::vector<Text> words;
  Text word;
  for (char32_t c : lower) {
    if (is_alphanumeric(c)) {
      word.push_back(c);
    } else if (!word.empty()) {
      words.push_back(std::move(word));
      // A moved-from string has an unspecified value, so it is emptied before the next word.
      word.clear();
    }
  }
  // A text that ends in a letter or digit leaves its last word here.
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

// A run of digits and plus signs long enough to be a phone number; leading pluses are the
// international prefix and do not count.
bool has_phone_number(const Text& trimmed) {
  size_t i = 0;
  while (i < trimmed.size()) {
    auto in_run = [](char32_t c) { return (c >= U'0' && c <= U'9') || c == U'+'; };
    if (!in_run(trimmed[i])) {
      ++i;
      continue;
    }
    size_t start = i;
    while (i < trimmed.size() && in_run(trimmed[i])) ++i;
    // "+12345678" has a body of 8 and passes; "12-345-678" falls into runs of 2, 3 and 3 and does
    // not. A plus after the first digit counts towards the length.
    size_t body = start;
    while (body < i && trimmed[body] == U'+') ++body;
    if (i - body >= kPhoneRun) return true;
  }
  return false;
}

Text first_filled_line(const Text& lower) {
  size_t pos = 0;
  // `pos` may equal the size, which gives one last empty line; the next step goes past the end and
  // stops the loop.
  while (pos <= lower.size()) {
    size_t end = lower.find(U'\n', pos);
    if (end == Text::npos) end = lower.size();
    Text line = lower.substr(pos, end - pos);
    if (!line.empty() && line.back() == U'\r') line.pop_back();
    line = Text(trim_unicode_space(line));
    if (!line.empty()) return line;
    pos = end + 1;
  }
  return {};
}

}  // namespace

std::string unicode_lower(std::string_view text) {
  return encode_utf8(lower_case(decode_utf8(text)));
}

std::optional<Mode> pick_suggestion(std::string_view text) {
  const Tables& tb = tables();
  // Decoded, so the size counts characters and not bytes.
  const Text trimmed = decode_utf8(trim_unicode_space(utf8_prefix(text, kLookedAtBytes)));
  const size_t chars = trimmed.size();
  if (chars < kShortestText) return std::nullopt;
  const Text lower = lower_case(trimmed);
  const std::vector<Text> words = split_words(lower);

  const auto lt_letters =
      static_cast<size_t>(std::count_if(trimmed.begin(), trimmed.end(), [&](char32_t c) {
        return tb.lithuanian.find(c) != Text::npos;
      }));
  const bool link_signal = tb.link_markers.any_in(lower) || tb.call_to_action.any_in(lower);
  const bool phone_signal = has_phone_number(trimmed);
  const int groups = static_cast<int>(std::count_if(
      tb.pressure.begin(), tb.pressure.end(), [&](const Phrases& g) { return g.any_in(lower); }));

  if ((link_signal || phone_signal) && groups >= kScamGroups && chars < kLongestScam)
    return Mode::Scam;

  // Only the start of the first non-blank line counts: "Hello all" is a greeting, "Re: hello" is
  // not.
  const bool greeting = tb.greetings.any_prefix_of(first_filled_line(lower));
  // The closing ends the whole text, not the part looked at. A few characters more than the
  // tail are lower-cased with it, for the context a final sigma needs.
  const Text end_of_text =
      text.size() > kLookedAtBytes ? lower_case(utf8_tail(text, kClosingTail + 16)) : lower;
  const Text tail = end_of_text.size() > kClosingTail
                        ? end_of_text.substr(end_of_text.size() - kClosingTail)
                        : end_of_text;
  const bool closing = tb.closings.any_in(tail);
  const bool question = trimmed.find(U'?') != Text::npos;
  // Needs at least 121 characters; a question mark anywhere in the part looked at can stand in for
  // the closing.
  if (greeting && (closing || question) && chars > kLongerThanEmail) return Mode::EmailAnalysis;

  const auto cyrillic = static_cast<size_t>(std::count_if(
      trimmed.begin(), trimmed.end(), [](char32_t c) { return c >= 0x400 && c <= 0x4FF; }));
  size_t letters =
      static_cast<size_t>(std::count_if(trimmed.begin(), trimmed.end(), [](char32_t c) {
        return u_isUAlphabetic(static_cast<UChar32>(c));
      }));
  if (letters == 0) letters = 1;
  // More than half of the letters must be Cyrillic: 11 of 20 pass, 10 do not.
  if (2 * cyrillic > letters) return Mode::Translate;
  if (lt_letters >= kLithuanianLetters) return Mode::Translate;
  const auto german = static_cast<size_t>(std::count_if(
      words.begin(), words.end(), [&](const Text& w) { return tb.german.equals_one(w); }));
  // At least one word in six must be on the German list: 12 words need 2, and so do 8, since 6 * 1
  // is below 8.
  if (words.size() >= kGermanMinWords && 6 * german >= words.size()) return Mode::Translate;

  // Legal wording in Lithuanian gets here only with fewer than four Lithuanian letters; with more,
  // the rule above has already chosen Translate.
  if (tb.legal.count_in(lower) >= kLegalStems && words.size() >= kLegalMinWords)
    return Mode::Explain;
  return std::nullopt;
}

}  // namespace velorin
