#include "core/hotkeys.h"

#include "core/menu.h"
#include "core/mode_hotkey.h"

#include <fmt/format.h>

#include <array>
#include <exception>
#include <mutex>
#include <optional>

#include "base/text.h"
#include "core/app.h"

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
  if (digits.size() > 2) return std::nullopt;
  int number = 0;
  for (char c : digits) number = number * 10 + (c - '0');
  if (number < 1 || number > 24) return std::nullopt;
  return Key{KeyKind::Function, static_cast<uint8_t>(number)};
}

void register_one(App& app, std::vector<HotkeyFailure>& failures, const std::string& text,
                  std::function<void(App&)> handler) {
  auto combo = parse_hotkey(text);
  if (!combo) {
    failures.push_back({text, combo.error()});
    return;
  }
  auto wrapped = [&app, handler = std::move(handler)](HotkeyState state) {
    on_hotkey_pressed(app, state, handler);
  };
  Status<> registered = ok();
  try {
    registered = app.platform().main_loop.invoke(
        [&] { return app.platform().hotkeys.register_hotkey(*combo, wrapped); });
  } catch (const std::exception& e) {
    registered = fail(std::string(e.what()));
  }
  if (!registered) failures.push_back({text, registered.error()});
}

void append_quoted(std::string& out, std::string_view text) {
  out += '"';
  for (char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        // Other control characters would break the one line too.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(c));
        else
          out += c;
    }
  }
  out += '"';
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
  if (!have_key) return invalid();
  return combo;
}

std::vector<HotkeyFailure> register_hotkeys(App& app) {
  return register_hotkeys(app, HotkeyHandlers{on_menu_hotkey, begin_snip, on_mode_hotkey});
}

std::vector<HotkeyFailure> register_hotkeys(App& app, const HotkeyHandlers& handlers) {
  try {
    app.platform().main_loop.invoke([&] { app.platform().hotkeys.unregister_all(); });
  } catch (const std::exception&) {
    // A loop that is shutting down has nothing left to remove from.
  }
  std::vector<HotkeyFailure> failures;
  if (app.state().paused.load()) return failures;
  const Settings settings = settings_snapshot(app.state());

  register_one(app, failures, settings.menu_hotkey, handlers.menu);
  if (!settings.snip_hotkey.empty())
    register_one(app, failures, settings.snip_hotkey, handlers.snip);
  for (Mode mode : kAllModes) {
    auto it = settings.modes.find(mode);
    if (it == settings.modes.end() || !it->second.enabled || !it->second.hotkey) continue;
    register_one(app, failures, *it->second.hotkey, [on_mode = handlers.mode, mode](App& a) {
      if (on_mode) on_mode(a, mode);
    });
  }
  return failures;
}

void on_hotkey_pressed(App& app, HotkeyState state, const std::function<void(App&)>& handler) {
  if (state == HotkeyState::Pressed && handler) handler(app);
}

std::string format_hotkey_failures(const std::vector<HotkeyFailure>& failures) {
  std::string out = "[";
  for (size_t i = 0; i < failures.size(); ++i) {
    if (i) out += ", ";
    out += '(';
    append_quoted(out, failures[i].hotkey);
    out += ", ";
    append_quoted(out, failures[i].message);
    out += ')';
  }
  out += ']';
  return out;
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
      out += "F" + std::to_string(c.key.index);
      break;
  }
  return out;
}

}  // namespace velorin
