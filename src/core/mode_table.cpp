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

}  // namespace

std::string_view run_prompt(const ModeInfo& info) {
  // All are read at the first call: a missing one stops the program whichever mode runs first.
  static const std::array<std::string_view, kModeCount> texts = [] {
    std::array<std::string_view, kModeCount> out;
    for (size_t i = 0; i < kModeCount; ++i) out[i] = data_text(kModeTable[i].prompt_file);
    return out;
  }();
  return texts[static_cast<size_t>(info.mode)];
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
