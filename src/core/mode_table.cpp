#include "core/mode_table.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/embedded.h"

namespace velorin {
namespace {

// A data file that is missing is a broken build, not a condition to recover from.
std::string_view data_text(std::string_view name) {
  const std::string path = "core/data/" + std::string(name);
  if (auto bytes = embedded_file(path)) return *bytes;
  std::fprintf(stderr, "missing embedded file %s\n", path.c_str());
  std::abort();
}

struct Entry {
  Mode id;
  std::string_view name_lt;
  std::string_view name_en;
  Output output;
  bool search;
  bool writing;
  bool reads_links;
  std::string_view file;
  bool alternative;  // the file is the entry's `alt_prompt`
};

// In `Mode` order. The five entries with an alternative prompt keep that same text as their
// default one: no run reads the default there. Columns: id, names, output, search, writing,
// reads_links, file, alternative.
constexpr std::array<Entry, kModeCount> kEntries = {{
    {Mode::Santrauka, "Santrauka", "Summary", Output::Markdown, false, false, true,
     "prompt_santrauka.txt", false},
    {Mode::VienuSakiniu, "Vienu sakiniu", "One sentence", Output::Plain, false, false, true,
     "prompt_vienu_sakiniu.txt", false},
    {Mode::FaktuPatikra, "Faktų patikra", "Fact check", Output::Markdown, true, false, true,
     "prompt_faktu_patikra.txt", false},
    {Mode::LaiskoAnalize, "Laiško analizė", "E-mail analysis", Output::Json, false, false, false,
     "prompt_laisko_analize.txt", true},
    {Mode::Atsakymas, "Atsakymas į laišką", "Reply to e-mail", Output::Plain, false, true, false,
     "prompt_atsakymas.txt", false},
    {Mode::Scam, "Ar tai SCAM'as?", "Is it a scam?", Output::Json, false, false, false,
     "prompt_scam.txt", true},
    {Mode::Paaiskink, "Paaiškinti paprastai", "Explain simply", Output::Markdown, false, false,
     true, "prompt_paaiskink.txt", false},
    {Mode::Istaisyti, "Ištaisyti", "Proofread", Output::Plain, false, true, false,
     "prompt_istaisyti.txt", true},
    {Mode::Perrasyti, "Perrašyti", "Rewrite", Output::Plain, false, true, false,
     "prompt_perrasyti.txt", true},
    {Mode::Vertimas, "Vertimas", "Translate", Output::Plain, false, true, false,
     "prompt_vertimas.txt", true},
}};

std::array<ModeInfo, kModeCount> build_table() {
  std::array<ModeInfo, kModeCount> table;
  for (size_t i = 0; i < kModeCount; ++i) {
    const Entry& e = kEntries[i];
    const std::string_view text = data_text(e.file);
    table[i] = ModeInfo{
        e.alternative ? std::optional<std::string_view>(text) : std::nullopt,
        e.name_lt,
        e.name_en,
        text,
        e.id,
        e.output,
        e.search,
        e.writing,
        e.reads_links,
    };
  }
  return table;
}

}  // namespace

const ModeInfo& mode_info(Mode mode) {
  static const std::array<ModeInfo, kModeCount> table = build_table();
  return table[static_cast<size_t>(mode)];
}

std::string_view run_prompt(const ModeInfo& info) {
  return info.alt_prompt ? *info.alt_prompt : info.prompt;
}

std::string_view suggest_rule() {
  static const std::string_view text = data_text("suggest_rule.txt");
  return text;
}

std::string_view reply_notes_rule() {
  static const std::string_view text = data_text("reply_notes_rule.txt");
  return text;
}

std::string_view lang_sentence(AnswerLanguage language) {
  static const std::array<std::string_view, 3> texts = {
      data_text("lang_lt.txt"), data_text("lang_en.txt"), data_text("lang_as_text.txt")};
  return texts[static_cast<size_t>(language)];
}

}  // namespace velorin
