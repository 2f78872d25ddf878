#pragma once
// The built-in table of the ten answer modes and the fixed texts of every system text. The
// prompt texts are compiled-in data files (src/core/data/), kept byte for byte: the result
// view parses the answer formats they fix. Nothing changes the table; every thread shares it.
#include <optional>
#include <string_view>

#include "core/mode.h"

namespace velorin {

struct ModeInfo {
  // When present, a run uses this text instead of `prompt`.
  std::optional<std::string_view> alt_prompt;
  std::string_view name_lt;
  std::string_view name_en;  // the `name` of "run:start"
  std::string_view prompt;   // the default system prompt
  Mode id = Mode::Santrauka;
  Output output = Output::Markdown;
  bool search = false;  // the Gemini request carries the web-search tool
  // The answer is text the user goes on to use (a reply, a correction, a rewrite, a
  // translation): the time it saves is the writing of it, not the reading of the input.
  bool writing = false;
  // A text that is one web address is fetched, and the page's text is what the mode answers.
  bool reads_links = false;
};

// The mode's entry; never fails.
const ModeInfo& mode_info(Mode mode);
// The built-in system prompt a run of this entry uses: `alt_prompt` when present, else `prompt`.
std::string_view run_prompt(const ModeInfo& info);

// Appended to every system text: the "SUGGEST:" line that follows a refusal.
std::string_view suggest_rule();
// Appended to the reply mode's system text: the "CHECK:" and "DRAFT:" lines.
std::string_view reply_notes_rule();
// The sentence that replaces "{{LANG}}".
std::string_view lang_sentence(AnswerLanguage language);

}  // namespace velorin
