/*
 * Pins down the prompt texts built into the program and the table that ties each mode to one of
 * them. The embedded files are checked first by length and SHA-256 digest, then the table is
 * compared row by row with a copy kept here. For each mode the text that run_prompt returns must
 * equal its file, hold the expected number of placeholders and use one kind of line end
 * throughout. The short fixed sentences are checked last, for their wording and for having no line
 * break.
 */
#include "core/mode_table.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <string>

#include "base/embedded.h"

namespace velorin {
namespace {

// Gives the digest in lower-case hex, the form in which kDataFiles records it.
std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char b : digest) {
    // The high half of the byte goes first and a leading zero is kept, so a byte of 6 gives "06"
    // and the result always has 64 digits.
    hex += kHex[b >> 4];
    hex += kHex[b & 15];
  }
  return hex;
}

// Counts the places where `what` starts. The search resumes one byte further on, so overlapping
// matches would count too; the strings searched for here can't overlap themselves.
size_t count(std::string_view text, std::string_view what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The size is in bytes, so a text with Lithuanian letters has fewer characters than its number
// says.
struct DataFile {
  const char* name;
  size_t size;
  const char* sha256;
};

// Recorded once when the texts were copied in; any edit of a byte shows here.
constexpr DataFile kDataFiles[] = {
    {"prompt_santrauka.txt", 2804,
     "06f58933fee2845ad28f972cc7647c7b21ff518034601b50c0d54a9ee59b7de6"},
    {"prompt_vienu_sakiniu.txt", 2238,
     "9c3ba0d773a1f62e7dd9f7777ca20ea8358766abe75766826caac02b0c1a3045"},
    {"prompt_faktu_patikra.txt", 2131,
     "d8a629a644130691d9907b4f1b0239bd3f45a57d3844792d66283f0f2b979ff7"},
    {"prompt_laisko_analize.txt", 833,
     "697d63b49a8d3933de60267a95f10d4654e153dc2f6470528fdbaa302badb65d"},
    {"prompt_atsakymas.txt", 1021,
     "4875e07cd5b060e3d80543adfd4b146c5bc0f4dfa653a579126bd0edcd61243b"},
    {"prompt_scam.txt", 1397, "0ee48dce4696e4af7003a251f11cc7ca8b77eb52aad76160b9397f55556a5a99"},
    {"prompt_paaiskink.txt", 1016,
     "b71463ec67aa88c57e401dbbdebcbd5fc2fcd306f4f89e03cdc8df07e2be2c27"},
    {"prompt_istaisyti.txt", 565,
     "a3d6c0173fe77f1c08628e2471c21cd0e573612a62adaedf459d341ca83b1504"},
    {"prompt_perrasyti.txt", 769,
     "cf769ab06e307b6acbafd94423eaed87b5a4823b5df225b7acf1001a82905766"},
    {"prompt_vertimas.txt", 1125,
     "93665e1c3557077eb75e4a2ba4b7a65e1afd719ae33579b9df12026142715db1"},
    {"suggest_rule.txt", 419, "52ff70c1510bcbc1907b2a0665c60fa801900c8c0bd91f89e04a3443d166d105"},
    {"reply_notes_rule.txt", 499,
     "96fbbf3349ecf28027e78c19021064c0c98ac8c20bf7303a3c4e99afc8a5b013"},
    {"lang_lt.txt", 466, "0d82884e13c3cfcef3739247aeae52147f75e5723ad3c56d8bf779fc83b737a4"},
    {"lang_en.txt", 76, "11b19bb78658e023c0b69cd69cfcf348aea120c7a157f5a531ed4dfc247fba24"},
    {"lang_as_text.txt", 42, "96579332d19cf9b11ccbd5ba69f79c37f34947624a02b8f62974576986ba102a"},
};

TEST(ModeTable, EveryDataFileHasItsRecordedLengthAndDigest) {
  for (const DataFile& file : kDataFiles) {
    SCOPED_TRACE(file.name);
    // The embedded names carry the directory, which the table leaves out.
    auto bytes = embedded_file(std::string("core/data/") + file.name);
    // The bytes are dereferenced below, so a missing file has to end the test here. A wrong size
    // or digest only marks the test failed, and the remaining files are still checked.
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(bytes->size(), file.size);
    EXPECT_EQ(sha256_hex(*bytes), file.sha256);
  }
}

// What one mode must look like. The first six fields mirror ModeInfo, and the rest describe the
// text that run_prompt returns for it.
struct ModeRow {
  Mode mode;
  const char* name_en;
  Output output;
  bool search;
  bool writing;      // the time saved is the writing of the answer
  bool reads_links;  // a text that is one web address is fetched
  const char* file;  // the text a run uses
  size_t langs;      // "{{LANG}}" in that text
  size_t todays;     // "{{TODAY}}" in that text
  // True when each line of the text ends in CR LF, false when it ends in LF alone.
  bool crlf;
};

// Counts of 0 are checked as well: a placeholder that slips into the Proofread, Rewrite or
// Translate text fails its row.
constexpr ModeRow kModes[] = {
    {Mode::Summary, "Summary", Output::Markdown, false, false, true, "prompt_santrauka.txt", 1, 1,
     true},
    {Mode::Gist, "One sentence", Output::Plain, false, false, true, "prompt_vienu_sakiniu.txt", 1,
     1, true},
    {Mode::FactCheck, "Fact check", Output::Markdown, true, false, true, "prompt_faktu_patikra.txt",
     1, 0, false},
    {Mode::EmailAnalysis, "E-mail analysis", Output::Json, false, false, false,
     "prompt_laisko_analize.txt", 1, 0, false},
    {Mode::Reply, "Reply to e-mail", Output::Plain, false, true, false, "prompt_atsakymas.txt", 1,
     0, false},
    {Mode::Scam, "Is it a scam?", Output::Json, false, false, false, "prompt_scam.txt", 1, 0,
     false},
    {Mode::Explain, "Explain simply", Output::Markdown, false, false, true, "prompt_paaiskink.txt",
     1, 0, false},
    {Mode::Proofread, "Proofread", Output::Plain, false, true, false, "prompt_istaisyti.txt", 0, 0,
     false},
    {Mode::Rewrite, "Rewrite", Output::Plain, false, true, false, "prompt_perrasyti.txt", 0, 0,
     false},
    {Mode::Translate, "Translate", Output::Plain, false, true, false, "prompt_vertimas.txt", 0, 0,
     false},
};

TEST(ModeTable, NamesOutputSearchAndTheTextEachModeRuns) {
  // A mode added to the program without a row here stops the test at once.
  ASSERT_EQ(std::size(kModes), kModeCount);
  for (const ModeRow& row : kModes) {
    SCOPED_TRACE(std::string(mode_id(row.mode)));
    const ModeInfo& info = mode_info(row.mode);
    EXPECT_EQ(info.mode, row.mode);
    EXPECT_EQ(info.name_en, row.name_en);
    EXPECT_EQ(info.output, row.output);
    EXPECT_EQ(info.search, row.search);
    EXPECT_EQ(info.writing, row.writing);
    EXPECT_EQ(info.reads_links, row.reads_links);

    const std::string_view text = run_prompt(info);
    // The comparison is byte for byte, so run_prompt must hand the text over with its placeholders
    // still unfilled.
    EXPECT_EQ(text, *embedded_file(std::string("core/data/") + row.file));
    EXPECT_EQ(count(text, "{{LANG}}"), row.langs);
    EXPECT_EQ(count(text, "{{TODAY}}"), row.todays);

    // Line ends: CR LF on every line of two texts, LF alone elsewhere; always a final break.
    const size_t lfs = count(text, "\n");
    // Taken together, the two counts leave no stray character. When the pairs, the CRs and the LFs
    // are equally many, each LF has its CR and no CR stands alone; in the other texts both counts
    // are 0.
    EXPECT_EQ(count(text, "\r\n"), row.crlf ? lfs : 0u);
    EXPECT_EQ(count(text, "\r"), row.crlf ? lfs : 0u);
    EXPECT_TRUE(text.ends_with(row.crlf ? "\r\n" : "\n"));
    // Exactly one break may end the text: a blank last line is refused in either style.
    EXPECT_FALSE(text.ends_with("\n\n") || text.ends_with("\n\r\n"));
  }
}

TEST(ModeTable, FixedSentencesAreSingleLinesWithoutABreak) {
  EXPECT_TRUE(suggest_rule().starts_with("When you output ERROR_TEXT_INCOMPATIBLE_WITH_REQUEST"));
  EXPECT_TRUE(reply_notes_rule().starts_with("Before the reply,"));
  // Both sentences compared in full agree with the sizes recorded above: 76 bytes for lang_en.txt
  // and 42 for lang_as_text.txt.
  EXPECT_EQ(lang_sentence(AnswerLanguage::En),
            "Always write in natural, fluent English, whatever the language of the input.");
  EXPECT_EQ(lang_sentence(AnswerLanguage::AsText), "Respond in the same language as the input.");
  EXPECT_TRUE(lang_sentence(AnswerLanguage::Lt).starts_with("Always write in natural, fluent, "));
  // A break at the very end would be found too, so these sentences differ from the mode prompts,
  // which must end with one.
  for (std::string_view text :
       {suggest_rule(), reply_notes_rule(), lang_sentence(AnswerLanguage::Lt),
        lang_sentence(AnswerLanguage::En), lang_sentence(AnswerLanguage::AsText)})
    EXPECT_EQ(text.find_first_of("\r\n"), std::string_view::npos) << text;
}

}  // namespace
}  // namespace velorin
