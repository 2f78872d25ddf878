// Stands in for the settings store (core/settings.cpp) and start at login (core/autostart.cpp)
// while they are built on other branches, so the command tests link. Delete this file when
// they are merged: the real definitions clash with these at link time, on purpose.
//
// Only what the command tests touch is here: the default record, a reader of the settings
// object with type checks, the record's JSON form and a plain file write.
#include <fmt/format.h>

#include <fstream>

#include "commands/args.h"
#include "commands/core_autostart.h"
#include "core/app.h"
#include "core/settings.h"

namespace velorin {
namespace {

// Builds the refusal for a value of the wrong type: 5 where text belongs gives "invalid type:
// integer `5`, expected a string". The result can be returned directly from functions giving a
// Status or a Result.
Unexpected<std::string> wrong(const json& found, std::string_view expected) {
  return fail(fmt::format("invalid type: {}, expected {}", describe_json_value(found), expected));
}

// A missing key is no error and leaves `out` as it was, which is how the base record's value
// survives. A null counts as present and is refused.
Status<> read_field(const json& obj, const char* key, std::string& out) {
  auto it = obj.find(key);
  if (it == obj.end()) return ok();
  if (!it->is_string()) return wrong(*it, "a string");
  out = it->get<std::string>();
  return ok();
}

// Being a plain function, this is preferred over the template below for a bool, which would
// otherwise be read as a number. 0 and 1 are not accepted as booleans.
Status<> read_field(const json& obj, const char* key, bool& out) {
  auto it = obj.find(key);
  if (it == obj.end()) return ok();
  if (!it->is_boolean()) return wrong(*it, "a boolean");
  out = it->get<bool>();
  return ok();
}

template <class U>
Status<> read_field(const json& obj, const char* key, U& out) {
  auto it = obj.find(key);
  if (it == obj.end()) return ok();
  // The parser stores whole numbers from zero up as unsigned, so a signed one here is negative: -1
  // is an invalid value, while 1.5 or "1" falls through to the type error below.
  if (it->is_number_integer() && !it->is_number_unsigned())
    return fail(fmt::format("invalid value: integer `{}`, expected u64", it->dump()));
  if (!it->is_number_unsigned()) return wrong(*it, "u64");
  out = static_cast<U>(it->get<uint64_t>());
  return ok();
}

// Builds a new map holding only the modes listed. The first problem ends the reading and the
// partial map is dropped. `enabled` is checked before `place`, so an entry missing both is refused
// for `enabled`.
Result<std::map<Mode, ModeSettings>> read_modes(const json& value) {
  if (!value.is_object()) return wrong(value, "a map");
  std::map<Mode, ModeSettings> modes;
  for (const auto& [key, entry] : value.items()) {
    auto mode = parse_mode_key(key);
    if (!mode) return fail(mode.error());
    if (!entry.is_object()) return wrong(entry, "struct ModeSettings");
    ModeSettings m;
    auto enabled = entry.find("enabled");
    if (enabled == entry.end()) return fail("missing field `enabled`");
    if (!enabled->is_boolean()) return wrong(*enabled, "a boolean");
    m.enabled = enabled->get<bool>();
    // The one optional key of an entry: missing and null both leave the mode without a hotkey.
    auto hotkey = entry.find("hotkey");
    if (hotkey != entry.end() && !hotkey->is_null()) {
      if (!hotkey->is_string()) return wrong(*hotkey, "a string");
      m.hotkey = hotkey->get<std::string>();
    }
    auto place = entry.find("place");
    if (place == entry.end()) return fail("missing field `place`");
    if (!place->is_string()) return wrong(*place, "a string");
    auto parsed = parse_place(place->get<std::string>());
    if (!parsed) return fail(parsed.error());
    m.place = *parsed;
    modes[*mode] = m;
  }
  return modes;
}

}  // namespace

Settings default_settings() {
  Settings s;
  // Matched to kAllModes by position: the first mode gets Ctrl+Shift+1, the tenth Ctrl+Shift+0.
  // The two null entries leave their modes without a hotkey, so eight have one. Reordering the
  // modes moves the hotkeys.
  const char* digits[kModeCount] = {"1", "2", "3", "4", nullptr, "6", "7", "8", nullptr, "0"};
  for (size_t i = 0; i < kModeCount; ++i) {
    ModeSettings m;
    if (digits[i]) m.hotkey = std::string("Ctrl+Shift+") + digits[i];
    s.modes[kAllModes[i]] = m;
  }
  return s;
}

Result<Settings> read_settings_value(std::string_view json_text, const Settings& base) {
  const json value = json::parse(json_text, nullptr, false);
  if (value.is_discarded()) return fail("not JSON");
  if (!value.is_object()) return wrong(value, "struct Settings");
  // Works on a copy, so a record refused halfway leaves the caller's base unchanged.
  Settings s = base;
  // Replaces the whole map and does not merge: a record listing one mode drops the others, while a
  // record without this key keeps the base's modes.
  if (auto it = value.find("modes"); it != value.end()) {
    auto modes = read_modes(*it);
    if (!modes) return fail(modes.error());
    s.modes = *modes;
  }
  // The list is built first, so every reader runs before the first result is checked. With several
  // bad keys the error reported is the earliest in this list, not in the JSON text.
  for (const Status<>& read : {
           read_field(value, "menu_hotkey", s.menu_hotkey),
           read_field(value, "snip_hotkey", s.snip_hotkey),
           read_field(value, "model", s.model),
           read_field(value, "start_with_windows", s.start_with_windows),
           read_field(value, "onboarded", s.onboarded),
           read_field(value, "generations", s.generations),
           read_field(value, "coffee_shown", s.coffee_shown),
           read_field(value, "install_id", s.install_id),
           read_field(value, "saved_seconds", s.saved_seconds),
           read_field(value, "rate_asked", s.rate_asked),
           read_field(value, "rated", s.rated),
           read_field(value, "ask_clipboard", s.ask_clipboard),
           read_field(value, "auto_update", s.auto_update),
           read_field(value, "suggest_v2", s.suggest_v2),
           read_field(value, "translate_to", s.translate_to),
       })
    if (!read) return fail(read.error());
  return s;
}

std::string write_settings_json(const Settings& s) {
  // Ordered objects keep the order of insertion, so the order of the assignments below is the key
  // order the get_settings test expects. The modes follow the map's own order, that of the Mode
  // values.
  ordered_json modes = ordered_json::object();
  for (const auto& [mode, m] : s.modes)
    modes[std::string(mode_id(mode))] = {
        {"enabled", m.enabled},
        {"hotkey", m.hotkey ? ordered_json(*m.hotkey) : ordered_json(nullptr)},
        {"place", std::string(place_id(m.place))}};
  ordered_json j;
  j["modes"] = modes;
  j["menu_hotkey"] = s.menu_hotkey;
  j["snip_hotkey"] = s.snip_hotkey;
  j["answer_language"] = std::string(answer_language_id(s.answer_language));
  j["model"] = s.model;
  j["start_with_windows"] = s.start_with_windows;
  j["theme"] = std::string(theme_id(s.theme));
  j["onboarded"] = s.onboarded;
  j["generations"] = s.generations;
  j["coffee_shown"] = s.coffee_shown;
  j["install_id"] = s.install_id;
  j["saved_seconds"] = s.saved_seconds;
  j["saved_synced"] = s.saved_synced;
  j["saved_anon_synced"] = s.saved_anon_synced;
  j["rate_asked"] = s.rate_asked;
  j["rated"] = s.rated;
  j["ask_clipboard"] = s.ask_clipboard;
  j["auto_update"] = s.auto_update;
  j["suggest_mode"] = s.suggest_mode;
  j["suggest_v2"] = s.suggest_v2;
  j["translate_to"] = s.translate_to;
  return dump_pretty(j);
}

// The folder's error code is not checked by itself: if the folder cannot be made, opening the file
// fails, the write does nothing and the stream test below reports it.
Status<> write_settings(const Settings& settings, const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << write_settings_json(settings);
  if (!out) return fail("could not write " + path.string());
  return ok();
}

void set_autostart(App& app, bool enabled) {
  Autostart& autostart = app.platform().autostart;
  // A packaged install is left alone, whichever way `enabled` points. Otherwise the outcome of the
  // call is dropped, so callers do not learn of a failure.
  if (autostart.is_packaged()) return;
  (void)(enabled ? autostart.enable() : autostart.disable());
}

}  // namespace velorin
