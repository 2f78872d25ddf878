#pragma once
// The built-in table of the ten answer modes and the fixed texts of every system text. The
// prompt texts are compiled-in data files (src/core/data/), kept byte for byte: the result
// view parses the answer formats they fix. Nothing changes the table; every thread shares it.
#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "core/mode.h"

namespace velorin {

struct ModeInfo {
  Mode mode = Mode::Summary;
  // The mode's only form in JSON, commands and events; never translated. The ids are Lithuanian
  // words (`santrauka` is Summary, `istaisyti` Proofread): stored settings and the service name
  // the modes by them, so they stay as they are.
  std::string_view id;
  std::string_view name_en;  // the `name` of "run:start"
  Output output = Output::Markdown;
  bool search = false;  // the Gemini request carries the web-search tool
  // The answer is text the user goes on to use (a reply, a correction, a rewrite, a
  // translation): the time it saves is the writing of it, not the reading of the input.
  bool writing = false;
  // A text that is one web address is fetched, and the page's text is what the mode answers.
  bool reads_links = false;
  std::string_view prompt_file;          // in core/data/: the system prompt a run uses
  std::string_view default_hotkey = {};  // of the default settings; empty: none
  // The mode the settings view shows this one with, on that mode's row: this one follows its
  // switch and has no hotkey of its own.
  std::optional<Mode> shares_row_with = std::nullopt;
};

// In `Mode` order: an entry's place is its mode's number.
inline constexpr auto kModeTable = std::to_array<ModeInfo>({
    {.mode = Mode::Summary,
     .id = "santrauka",
     .name_en = "Summary",
     .output = Output::Markdown,
     .reads_links = true,
     .prompt_file = "prompt_santrauka.txt",
     .default_hotkey = "Ctrl+Shift+1"},
    {.mode = Mode::Gist,
     .id = "vienu_sakiniu",
     .name_en = "One sentence",
     .output = Output::Plain,
     .reads_links = true,
     .prompt_file = "prompt_vienu_sakiniu.txt",
     .default_hotkey = "Ctrl+Shift+2"},
    {.mode = Mode::FactCheck,
     .id = "faktu_patikra",
     .name_en = "Fact check",
     .output = Output::Markdown,
     .search = true,
     .reads_links = true,
     .prompt_file = "prompt_faktu_patikra.txt",
     .default_hotkey = "Ctrl+Shift+3"},
    {.mode = Mode::EmailAnalysis,
     .id = "laisko_analize",
     .name_en = "E-mail analysis",
     .output = Output::Json,
     .prompt_file = "prompt_laisko_analize.txt",
     .default_hotkey = "Ctrl+Shift+4"},
    {.mode = Mode::Reply,
     .id = "atsakymas",
     .name_en = "Reply to e-mail",
     .output = Output::Plain,
     .writing = true,
     .prompt_file = "prompt_atsakymas.txt",
     .shares_row_with = Mode::EmailAnalysis},
    {.mode = Mode::Scam,
     .id = "scam",
     .name_en = "Is it a scam?",
     .output = Output::Json,
     .prompt_file = "prompt_scam.txt",
     .default_hotkey = "Ctrl+Shift+6"},
    {.mode = Mode::Explain,
     .id = "paaiskink",
     .name_en = "Explain simply",
     .output = Output::Markdown,
     .reads_links = true,
     .prompt_file = "prompt_paaiskink.txt",
     .default_hotkey = "Ctrl+Shift+7"},
    {.mode = Mode::Proofread,
     .id = "istaisyti",
     .name_en = "Proofread",
     .output = Output::Plain,
     .writing = true,
     .prompt_file = "prompt_istaisyti.txt",
     .default_hotkey = "Ctrl+Shift+8"},
    {.mode = Mode::Rewrite,
     .id = "perrasyti",
     .name_en = "Rewrite",
     .output = Output::Plain,
     .writing = true,
     .prompt_file = "prompt_perrasyti.txt",
     .shares_row_with = Mode::Proofread},
    {.mode = Mode::Translate,
     .id = "vertimas",
     .name_en = "Translate",
     .output = Output::Plain,
     .writing = true,
     .prompt_file = "prompt_vertimas.txt",
     .default_hotkey = "Ctrl+Shift+0"},
});
inline constexpr size_t kModeCount = kModeTable.size();

static_assert(static_cast<size_t>(Mode::Translate) + 1 == kModeCount, "a mode without an entry");
static_assert(
    [] {
      for (size_t i = 0; i < kModeCount; ++i)
        if (static_cast<size_t>(kModeTable[i].mode) != i) return false;
      return true;
    }(),
    "the table is not in mode order");
// A shared row is led by a mode that shares no other's, and only the leader has a hotkey.
static_assert(
    [] {
      for (const ModeInfo& info : kModeTable) {
        if (!info.shares_row_with) continue;
        if (!info.default_hotkey.empty()) return false;
        if (kModeTable[static_cast<size_t>(*info.shares_row_with)].shares_row_with) return false;
      }
      return true;
    }(),
    "a mode shares the row of a mode that shares another's, or has a hotkey of its own");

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
