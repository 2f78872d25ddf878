#pragma once
// The built-in table of the ten answer modes and the fixed texts of every system text. The
// prompt texts are compiled-in data files (src/core/data/), kept byte for byte: the result
// view parses the answer formats they fix. Nothing changes the table; every thread shares it.
#include <array>
#include <cstddef>
#include <string_view>

#include "core/mode.h"

namespace velorin {

struct ModeInfo {
  Mode mode = Mode::Santrauka;
  std::string_view id;  // the mode's only form in JSON, commands and events; never translated
  std::string_view name_lt;
  std::string_view name_en;  // the `name` of "run:start"
  Output output = Output::Markdown;
  bool search = false;  // the Gemini request carries the web-search tool
  // The answer is text the user goes on to use (a reply, a correction, a rewrite, a
  // translation): the time it saves is the writing of it, not the reading of the input.
  bool writing = false;
  // A text that is one web address is fetched, and the page's text is what the mode answers.
  bool reads_links = false;
  std::string_view prompt_file;  // in core/data/: the system prompt a run uses
  // That prompt is the mode's alternative one. The mode's default prompt is the same text here:
  // no run reads the default where an alternative exists.
  bool alt_prompt = false;
};

// In `Mode` order: an entry's place is its mode's number.
inline constexpr auto kModeTable = std::to_array<ModeInfo>({
    {.mode = Mode::Santrauka,
     .id = "santrauka",
     .name_lt = "Santrauka",
     .name_en = "Summary",
     .output = Output::Markdown,
     .reads_links = true,
     .prompt_file = "prompt_santrauka.txt"},
    {.mode = Mode::VienuSakiniu,
     .id = "vienu_sakiniu",
     .name_lt = "Vienu sakiniu",
     .name_en = "One sentence",
     .output = Output::Plain,
     .reads_links = true,
     .prompt_file = "prompt_vienu_sakiniu.txt"},
    {.mode = Mode::FaktuPatikra,
     .id = "faktu_patikra",
     .name_lt = "Faktų patikra",
     .name_en = "Fact check",
     .output = Output::Markdown,
     .search = true,
     .reads_links = true,
     .prompt_file = "prompt_faktu_patikra.txt"},
    {.mode = Mode::LaiskoAnalize,
     .id = "laisko_analize",
     .name_lt = "Laiško analizė",
     .name_en = "E-mail analysis",
     .output = Output::Json,
     .prompt_file = "prompt_laisko_analize.txt",
     .alt_prompt = true},
    {.mode = Mode::Atsakymas,
     .id = "atsakymas",
     .name_lt = "Atsakymas į laišką",
     .name_en = "Reply to e-mail",
     .output = Output::Plain,
     .writing = true,
     .prompt_file = "prompt_atsakymas.txt"},
    {.mode = Mode::Scam,
     .id = "scam",
     .name_lt = "Ar tai SCAM'as?",
     .name_en = "Is it a scam?",
     .output = Output::Json,
     .prompt_file = "prompt_scam.txt",
     .alt_prompt = true},
    {.mode = Mode::Paaiskink,
     .id = "paaiskink",
     .name_lt = "Paaiškinti paprastai",
     .name_en = "Explain simply",
     .output = Output::Markdown,
     .reads_links = true,
     .prompt_file = "prompt_paaiskink.txt"},
    {.mode = Mode::Istaisyti,
     .id = "istaisyti",
     .name_lt = "Ištaisyti",
     .name_en = "Proofread",
     .output = Output::Plain,
     .writing = true,
     .prompt_file = "prompt_istaisyti.txt",
     .alt_prompt = true},
    {.mode = Mode::Perrasyti,
     .id = "perrasyti",
     .name_lt = "Perrašyti",
     .name_en = "Rewrite",
     .output = Output::Plain,
     .writing = true,
     .prompt_file = "prompt_perrasyti.txt",
     .alt_prompt = true},
    {.mode = Mode::Vertimas,
     .id = "vertimas",
     .name_lt = "Vertimas",
     .name_en = "Translate",
     .output = Output::Plain,
     .writing = true,
     .prompt_file = "prompt_vertimas.txt",
     .alt_prompt = true},
});
inline constexpr size_t kModeCount = kModeTable.size();

static_assert(static_cast<size_t>(Mode::Vertimas) + 1 == kModeCount, "a mode without an entry");
static_assert(
    [] {
      for (size_t i = 0; i < kModeCount; ++i)
        if (static_cast<size_t>(kModeTable[i].mode) != i) return false;
      return true;
    }(),
    "the table is not in mode order");

// The mode's entry; never fails.
constexpr const ModeInfo& mode_info(Mode mode) {
  return kModeTable[static_cast<size_t>(mode)];
}
// The built-in system prompt a run of this entry uses.
std::string_view run_prompt(const ModeInfo& info);

// Appended to every system text: the "SUGGEST:" line that follows a refusal.
std::string_view suggest_rule();
// Appended to the reply mode's system text: the "CHECK:" and "DRAFT:" lines.
std::string_view reply_notes_rule();
// The sentence that replaces "{{LANG}}".
std::string_view lang_sentence(AnswerLanguage language);

}  // namespace velorin
