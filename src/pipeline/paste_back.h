#pragma once
// Putting an answer back into the application the text came from: the clipboard and a
// synthetic Ctrl+V, with the clipboard put back once the application has taken the text.
#include <cstdint>
#include <optional>
#include <string>

#include "core/run_types.h"

namespace velorin {

class App;

enum class PasteOutcome : uint8_t {
  Elevated = 1,   // the foreground program is seen running as another user or machine
  KeysHeld = 2,   // a modifier key was still held after 0.8 s
  NotPasted = 3,  // the clipboard could not be taken or given the answer, or no keys went out
  // Ctrl+V went out, but the window in front did not take the text within 3 s (busy, or it
  // pastes nothing); the clipboard is back, and the text kept from the late paste of those keys.
  NotTaken = 4,
  // Not attempted: a newer run began before the paste had the clipboard; its answer is the one.
  Superseded = 5,
  // Not attempted: the window's program held the highlighted selection when its text was taken
  // and holds it no more (a clipboard manager that keeps the selection and the clipboard alike
  // took it over): the keys would put the text beside the old one instead of in its place.
  SelectionGone = 6,
  Pasted = 255,  // Ctrl+V went out and the window in front took the text
};

// Blocking (up to about 3.5 s once the keys went out); never on the main thread. With `run_id`
// the text is that run's answer, given up for a newer run's.
PasteOutcome paste_back(App& app, const std::string& text,
                        std::optional<uint64_t> run_id = std::nullopt);

struct InlineAnswer {
  uint64_t run_id = 0;
  RunRequest asked;  // the run as asked, its place Inline
  std::string answer;
  uint64_t ms = 0;
};

// The end of an inline run: pastes the answer into the remembered window, or shows it in the
// result window when that is not possible; nothing when a newer run began meanwhile. Blocking.
void paste_inline_answer(App& app, InlineAnswer answer);

// The result view's "replace" button: true when the text was pasted into the source window.
bool paste_result_into_target(App& app, const std::string& text);

// The model's refusal of an input that does not suit the mode; never pasted.
inline constexpr const char* kIncompatibleMarker = "ERROR_TEXT_INCOMPATIBLE_WITH_REQUEST";

}  // namespace velorin
