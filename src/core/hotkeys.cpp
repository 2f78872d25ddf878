#include "core/hotkeys.h"

#include <fmt/format.h>

#include <array>
#include <exception>
#include <mutex>
#include <optional>

#include "base/text.h"
#include "core/app.h"
#include "core/app_state.h"
#include "core/mode_table.h"
#include "platform/platform.h"

namespace velorin {
namespace {

using namespace std::chrono_literals;

// How long start-up waits for a combination another program holds, and how often it asks
// again meanwhile: an older build ends within this after starting its update.
constexpr Duration kHeldRetryWindow = 3s;
constexpr Duration kHeldRetryStep = 100ms;

// Whether a registration went on to its end or stopped because the program was paused or the
// hotkeys were registered anew meanwhile.
enum class Registration { Current, Superseded };

Registration register_one(App& app, std::vector<HotkeyFailure>& failures, const std::string& text,
                          std::function<void(App&)> handler, uint64_t generation,
                          std::optional<SteadyTime> retry_until) {
  auto combo = parse_hotkey(text);
  if (!combo) {
    failures.push_back({text, combo.error()});
    return Registration::Current;
  }
  auto wrapped = [&app, handler = std::move(handler)](HotkeyState state) {
    on_hotkey_pressed(app, state, handler);
  };
  AppState& state = app.state();
  Clock& clock = app.platform().clock;
  Status<> registered = ok();
  bool superseded = false;
  for (;;) {
    try {
      registered = app.platform().main_loop.invoke([&]() -> Status<> {
        // Asked on the main thread, where the stop sequence marks the App before it releases
        // the hotkeys: nothing is grabbed again after that. Pausing sets `paused` there too,
        // and a newer registration counts itself before it removes every hotkey, so a grab
        // that comes after either would outlive it.
        if (app.stopping()) return fail("the program is ending");
        if (state.paused.load() || state.hotkey_generation.load() != generation) {
          superseded = true;
          return ok();
        }
        return app.platform().hotkeys.register_hotkey(*combo, wrapped);
      });
    } catch (const std::exception& e) {
      registered = fail(std::string(e.what()));
      break;
    }
    if (superseded) return Registration::Superseded;
    if (registered || !is_held_elsewhere(registered.error()) || !retry_until ||
        clock.now() >= *retry_until)
      break;
    if (!clock.sleep_for(kHeldRetryStep, app.life_token())) break;
  }
  if (!registered) failures.push_back({text, registered.error()});
  return Registration::Current;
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

std::vector<HotkeyFailure> register_hotkeys(App& app, HeldCombination held) {
  return register_hotkeys(app, app.hotkey_handlers(), held);
}

bool held_elsewhere(const HotkeyFailure& failure) {
  return is_held_elsewhere(failure.message);
}

std::vector<HotkeyFailure> register_hotkeys(App& app, const HotkeyHandlers& handlers,
                                            HeldCombination held) {
  AppState& state = app.state();
  // Counted before anything is removed: an older registration still asking for a combination
  // (start-up's, for a few seconds) sees the new number at its next grab and ends.
  uint64_t generation = 0;
  Settings settings;
  {
    auto locked = state.settings.lock();
    generation = ++state.hotkey_generation;
    settings = *locked;
  }
  try {
    app.platform().main_loop.invoke([&] { app.platform().hotkeys.unregister_all(); });
  } catch (const std::exception&) {
    // A loop that is shutting down has nothing left to remove from.
  }
  std::vector<HotkeyFailure> failures;
  if (state.paused.load()) return failures;
  std::optional<SteadyTime> retry_until;
  if (held == HeldCombination::AskAgainBriefly)
    retry_until = app.platform().clock.now() + kHeldRetryWindow;

  // A registration that was overtaken leaves the set to the newer one and reports no more.
  if (register_one(app, failures, settings.menu_hotkey, handlers.menu, generation, retry_until) ==
      Registration::Superseded)
    return failures;
  if (!settings.snip_hotkey.empty() &&
      register_one(app, failures, settings.snip_hotkey, handlers.snip, generation, retry_until) ==
          Registration::Superseded)
    return failures;
  for (const ModeInfo& info : kModeTable) {
    const Mode mode = info.mode;
    auto it = settings.modes.find(mode);
    if (it == settings.modes.end() || !it->second.enabled || !it->second.hotkey) continue;
    const Registration outcome = register_one(
        app, failures, *it->second.hotkey,
        [on_mode = handlers.mode, mode](App& a) {
          if (on_mode) on_mode(a, mode);
        },
        generation, retry_until);
    if (outcome == Registration::Superseded) break;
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

}  // namespace velorin
