/*
 * Feeds texts to pick_suggestion and checks which mode, if any, it proposes. Most rows sit in
 * pairs on either side of a limit, such as a length, a share of letters or a number of words, so a
 * limit moved by one breaks a named row. Other rows match two rules at once and fix which of them
 * wins. The last two tests use texts beyond 64 KiB, where most rules read the beginning and the
 * closing of a letter is sought at the end.
 */
#include "core/mode_suggestion.h"

#include <gtest/gtest.h>

#include <string>

namespace velorin {
namespace {

// Each word brings its own leading space, so the result can be appended straight to a sentence and
// adds exactly n words.
std::string words(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += " word";
  return out;
}

// `head` followed by a space and letters up to `chars` characters in all (ASCII heads only).
std::string sized(const std::string& head, size_t chars) {
  // The 1 taken off is the joining space. chars must be greater than the length of head, or the
  // unsigned subtraction wraps round. For 1499 and the 32-character scam head, 1466 letters are
  // added.
  return head + " " + std::string(chars - head.size() - 1, 'z');
}

// An e-mail of exactly `chars` characters: greeting line, filler, closing line.
std::string email(size_t chars, const std::string& greeting = "Hello Tom,",
                  const std::string& closing = "Thanks, Ann") {
  // The 2 stands for the two line breaks: email(121) has 10 + 11 characters of greeting and
  // closing and 98 of filler. Sizes are in bytes, so a greeting or closing with Lithuanian letters
  // gives fewer characters than asked for.
  return greeting + "\n" + std::string(chars - greeting.size() - closing.size() - 2, 'x') + "\n" +
         closing;
}

// `why` is printed when a row fails; an empty mode means that nothing is suggested.
struct Case {
  const char* why;
  std::string text;
  std::optional<Mode> mode;
};

TEST(ModeSuggestion, RulesAndTheirBoundaries) {
  const std::optional<Mode> none;
  // Lengths count characters, not bytes: the first row has 16 two-byte letters and 3 spaces, which
  // is 19. Cyrillic must exceed half of the letters: 10 of 20 fails, 11 of 21 passes, and with
  // digits ignored 5 of 8 passes. The German rows put the needed share of listed words between 2
  // of 13 and 2 of 12. The legal sentence has 12 words itself, so 13 more make the 25 required.
  const Case cases[] = {
      {"19 characters say too little", "ąčęė ąčęė ąčęė ąčęė", none},
      {"20 characters are enough", "ąčęė ąčęė ąčęė ąčęėž", Mode::Translate},
      {"Unicode white space is trimmed before counting", "\u2003 ąčęė ąčęė ąčęė ąčęė\u00a0\n",
       none},
      {"three Lithuanian letters are not enough", "ĄČĘ and a few more plain words", none},
      {"four count in either case", "ĄČĘ and a few more plain wordsž", Mode::Translate},
      {"a link and two pressure groups", "URGENT: your account is suspended, https://b.example",
       Mode::Scam},
      {"a link and one pressure group", "Your account is suspended, see https://b.example/help",
       none},
      {"a call to action stands for the link", "Final notice: pay now, click here to settle it",
       Mode::Scam},
      {"pressure without a link or a number", "Final notice: pay the outstanding fee today", none},
      {"an international number", "Parcel held, pay the fee: +37060012345", Mode::Scam},
      {"leading pluses do not count", "Parcel held, pay the fee: ++1234567", none},
      {"a plus inside the run counts", "Parcel held, pay the fee: 1234+567", Mode::Scam},
      {"\"pay\" needs its trailing space", "Parcel held, paypal it: +37060012345", none},
      {"1499 characters can be a scam", sized("Act now and pay at www.b.example", 1499),
       Mode::Scam},
      {"1500 characters are too long for one", sized("Act now and pay at www.b.example", 1500),
       none},
      {"a scam beats an e-mail",
       "Dear customer,\nyour account is locked. Verify your account immediately at "
       "https://b.example/login or it will be closed.\nKind regards, Security Team",
       Mode::Scam},
      {"an e-mail of 120 characters is too short", email(120), none},
      {"an e-mail of 121 characters", email(121), Mode::EmailAnalysis},
      {"CRLF lines and a question instead of a closing",
       "Dear Ann,\r\n" + std::string(110, 'x') + "\r\nCould you call me?", Mode::EmailAnalysis},
      {"\"hi\" needs its trailing space", email(200, "Hi,"), none},
      {"a closing outside the last 160 characters",
       "Dear Ann,\nThanks for the call. " + std::string(200, 'x'), none},
      {"an e-mail beats a translation",
       email(200, "Laba diena,", "Pagarbiai, Jonas Žąsinas ąčęėįšųū"), Mode::EmailAnalysis},
      {"Cyrillic letters at exactly half", "абвгд абвгд abcde abcde", none},
      {"Cyrillic letters above half", "абвгд абвгде abcde abcde", Mode::Translate},
      {"digits are not letters", "абвгд 1234567890 12345 abc", Mode::Translate},
      {"German: 2 of 12 words, one of them with an umlaut",
       "Der Hund läuft schnell über grüne Wiesen für Kinder sehr hoch heute", Mode::Translate},
      {"German: 2 of 13 words",
       "Der Hund läuft schnell über grüne Wiesen für Kinder sehr hoch heute abends", none},
      {"German: fewer than 8 words", "der die das und ist mit wir", none},
      {"German words inside longer words do not count",
       "Dieser Hund, derart müde, isst mittags dasselbe", none},
      {"three legal stems in 25 words",
       "The parties agree that this agreement shall be governed by local law" + words(13),
       Mode::Explain},
      {"three legal stems in 24 words",
       "The parties agree that this agreement shall be governed by local law" + words(12), none},
      {"a stem counts once however often it occurs", "agreement agreement agreement" + words(22),
       none},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pick_suggestion(c.text), c.mode) << c.why;
  }
}

TEST(ModeSuggestion, LowerCasesWholeStringsWithTheFinalSigma) {
  // A capital sigma at the end of a word has its own small form, even before a full stop, while
  // one at the start takes the ordinary form. The result depends on the neighbouring letters, so
  // characters can't be converted one by one.
  const std::pair<std::string, std::string> cases[] = {
      {"ΟΔΟΣ ΣΟΦΟΣ.", "οδος σοφος."},
      {"ΣΑ", "σα"},
      {"ŽĄSIS ÜBER", "žąsis über"},
      {"URGENT", "urgent"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(unicode_lower(in), out) << in;
}

// A capture may be hundreds of MiB: only its first 64 KiB are looked at, cut before a character
// that straddles the limit.
TEST(ModeSuggestion, OnlyTheBeginningOfALongTextIsLookedAt) {
  // The string constructor can repeat only a single byte, and the Cyrillic letter here takes two.
  auto repeat = [](std::string_view piece, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i) out += piece;
    return out;
  };
  const size_t limit = 64 * 1024;
  // In the second row the leading x puts the two-byte letters at odd offsets, so one of them
  // straddles byte 65536 and the cut falls at 65535. The Latin letters after them would outnumber
  // the Cyrillic ones eight to one if the whole text were read.
  const Case cases[] = {
      {"Cyrillic past the first 64 KiB is not seen",
       std::string(limit, 'a') + " " + repeat("д", 4 * limit), std::nullopt},
      {"Cyrillic filling the first 64 KiB decides, whatever follows",
       "x" + repeat("д", limit) + " " + std::string(8 * limit, 'a'), Mode::Translate},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pick_suggestion(c.text), c.mode) << c.why;
  }
}

// The closing of a letter is looked for in the last characters of the whole text, however long,
// not in those of the beginning that the other rules read.
TEST(ModeSuggestion, TheClosingIsLookedForAtTheEndOfTheWholeText) {
  const size_t limit = 64 * 1024;
  // The body alone is longer than the limit, so a closing after it lies outside the part the other
  // rules read.
  const std::string body = "Dear Tom,\n" + std::string(limit + 1000, 'x');
  // In the second row the trailing white space must be dropped before the last 160 characters are
  // taken, or they would all be blanks. In the last row the closing lies within the first 64 KiB
  // but far from the real end, so it doesn't count.
  const Case cases[] = {
      {"a closing at the end", body + "\nKind regards, Ann", Mode::EmailAnalysis},
      {"in capitals, before white space of its own length",
       body + "\nKIND REGARDS, ANN" + std::string(2 * limit, ' ') + "\n", Mode::EmailAnalysis},
      {"more than 160 characters before the end", body + "\nkind regards " + std::string(161, 'x'),
       std::nullopt},
      {"at the end of the part the other rules read",
       "Dear Tom,\n" + std::string(limit - 100, 'x') + " kind regards " + std::string(limit, 'x'),
       std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(pick_suggestion(c.text), c.mode) << c.why;
}

}  // namespace
}  // namespace velorin
