#pragma once
// The one record of user settings, the JSON form of "settings.json", and its file.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "base/result.h"
#include "core/mode.h"

namespace velorin {

class Random;

struct ModeSettings {
  bool enabled = true;
  std::optional<std::string> hotkey;
  Place place = Place::Window;
  bool operator==(const ModeSettings&) const = default;
};

struct Settings {
  std::map<Mode, ModeSettings> modes;
  std::string menu_hotkey = "Ctrl+Space";
  std::string snip_hotkey = "Ctrl+Alt+Space";
  AnswerLanguage answer_language = AnswerLanguage::AsText;
  std::string model = "gemini-3.5-flash-lite";
  bool start_with_windows = true;
  Theme theme = Theme::Light;
  bool onboarded = false;
  uint64_t generations = 0;
  uint32_t coffee_shown = 0;
  std::string install_id;
  uint64_t saved_seconds = 0;
  uint64_t saved_synced = 0;
  uint64_t saved_anon_synced = 0;
  uint32_t rate_asked = 0;
  bool rated = false;
  bool ask_clipboard = true;
  bool auto_update = true;
  bool suggest_mode = true;
  bool suggest_v2 = true;
  std::string translate_to = "en";
  bool operator==(const Settings&) const = default;
};

// The key's position in the record's member order, or 21 for any other key.
size_t settings_field_index(std::string_view key);

// The pretty JSON form of the record.
std::string write_settings_json(const Settings& settings);
// Reads a whole "settings.json" text; any fault rejects the whole text.
Result<Settings> read_settings_json(std::string_view text);
// Reads a settings object from a JSON value with the same key matching, types and defaults,
// starting from `base` (a command's argument rather than a file).
Result<Settings> read_settings_value(std::string_view json_text, const Settings& base);

Settings default_settings();
Settings normalize_settings(Settings settings, Random& random);
// A random version-4 UUID in its 36-character lower-case form.
std::string new_install_id(Random& random);
// How load_settings found the file; start-up writes the settings back only when it was
// missing, read, or moved aside, never over a file it could not read.
enum class SettingsSource { Missing, Read, MovedAside, Unreadable };
struct LoadedSettings {
  Settings settings;  // normalised
  SettingsSource source = SettingsSource::Missing;
};
LoadedSettings load_settings(const std::filesystem::path& path, Random& random);
// Fails, saying why, when load_settings found `path` present but unreadable: such a file is
// never replaced while this process runs.
Status<> settings_file_writable(const std::filesystem::path& path);
// Replaces the file whole. Concurrent calls are serialised; the new content is flushed to disk
// before it takes the old one's place. Fails at once for a file that settings_file_writable
// refuses.
Status<> write_settings(const Settings& settings, const std::filesystem::path& path);

}  // namespace velorin
