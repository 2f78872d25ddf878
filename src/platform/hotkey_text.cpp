/*
 * Reads hotkey text into a combination and writes one back. Reading walks the pieces between plus
 * signs, trims and lower-cases each, tries it as a modifier and then as a key, and stops at the
 * first that fits neither or repeats. Writing has one fixed order of modifiers, so
 * "shift+control+a" comes back as "Ctrl+Shift+A".
 */
#include "platform/hotkey_text.h"

#include <optional>

#include "base/text.h"

namespace velorin {
namespace {

// The key of a lower-case piece: a main-row digit, a letter, Space or F1-F24.
std::optional<Key> parse_key(std::string_view piece) {
  if (piece.size() == 1) {
    const char c = piece[0];
    if (c >= '0' && c <= '9') return Key{KeyKind::Digit, static_cast<uint8_t>(c - '0')};
    if (c >= 'a' && c <= 'z') return Key{KeyKind::Letter, static_cast<uint8_t>(c - 'a')};
    return std::nullopt;
  }
  if (piece == "space") return Key{KeyKind::Space, 0};
  if (piece.size() < 2 || piece[0] != 'f') return std::nullopt;
  std::string_view digits = piece.substr(1);
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  while (digits.size() > 1 && digits[0] == '0') digits.remove_prefix(1);  // F05 is F5
  // With leading zeros gone, two digits keep the number at 99 or less, so long input cannot
  // overflow the sum below.
  if (digits.size() > 2) return std::nullopt;
  int number = 0;
  for (char c : digits) number = number * 10 + (c - '0');
  // "f0" and "f00" both arrive here as 0 and are refused.
  if (number < 1 || number > 24) return std::nullopt;
  return Key{KeyKind::Function, static_cast<uint8_t>(number)};
}

}  // namespace

Result<KeyCombo> parse_hotkey(std::string_view text) {
  auto invalid = [&] { return fail("netinkamas klavišas: " + std::string(text)); };
  KeyCombo combo;
  bool have_key = false;
  size_t start = 0;
  for (;;) {
    const size_t plus = text.find('+', start);
    const std::string_view piece = trim_unicode_space(
        text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
    // Empty text and a leading, trailing or doubled plus all end here: "Ctrl+" gives "Ctrl", then
    // an empty piece.
    if (piece.empty()) return invalid();
    const std::string lower = ascii_lower(piece);
    bool* modifier = nullptr;
    if (lower == "ctrl" || lower == "control")
      modifier = &combo.ctrl;
    else if (lower == "shift")
      modifier = &combo.shift;
    else if (lower == "alt")
      modifier = &combo.alt;
    else if (lower == "win" || lower == "meta" || lower == "super")
      modifier = &combo.super;
    if (modifier) {
      // Aliases share one flag, so "Ctrl+Control+A" fails as a repeat.
      if (*modifier) return invalid();
      *modifier = true;
    } else {
      auto key = parse_key(lower);
      if (have_key || !key) return invalid();
      combo.key = *key;
      have_key = true;
    }
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  // Modifiers alone, such as "Ctrl+Shift", make no hotkey.
  if (!have_key) return invalid();
  return combo;
}

std::string format_hotkey(const KeyCombo& c) {
  std::string out;
  if (c.ctrl) out += "Ctrl+";
  if (c.alt) out += "Alt+";
  if (c.shift) out += "Shift+";
  if (c.super) out += "Super+";
  switch (c.key.kind) {
    case KeyKind::Digit:
      out += static_cast<char>('0' + c.key.index);
      break;
    case KeyKind::Letter:
      out += static_cast<char>('A' + c.key.index);
      break;
    case KeyKind::Space:
      out += "Space";
      break;
    case KeyKind::Function:
      // A function key's index is its own number, while a letter's counts from 0: 5 gives F5, but
      // 2 gives C.
      out += "F" + std::to_string(c.key.index);
      break;
  }
  return out;
}

}  // namespace velorin
