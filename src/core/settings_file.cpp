// "settings.json" on disk: the default record, the repairs applied after loading, loading that
// never fails, and saving that replaces the file whole.
#include <fmt/format.h>

#include <mutex>
#include <set>
#include <system_error>

#include "core/mode_table.h"
#include "core/settings.h"
#include "platform/files.h"
#include "platform/random.h"

namespace velorin {
namespace {

// One save at a time in the process: each replaces the whole file, so the file holds the record
// of the save that ended last.
std::mutex& write_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Files that existed at start-up but could not be read. They may hold the user's settings
// (another program may hold one open, or a permission may be wrong), so this process never
// replaces them: every save to one fails.
std::mutex& kept_mutex() {
  static std::mutex mutex;
  return mutex;
}
std::set<std::filesystem::path>& kept_files() {
  static std::set<std::filesystem::path> files;
  return files;
}

void keep_untouched(const std::filesystem::path& path) {
  std::lock_guard lock(kept_mutex());
  kept_files().insert(path.lexically_normal());
}

std::filesystem::path with_extension(std::filesystem::path path, std::string_view extension) {
  path.replace_extension(extension);
  return path;
}

ModeSettings default_entry(const ModeInfo& info) {
  ModeSettings entry;
  if (!info.default_hotkey.empty()) entry.hotkey = std::string(info.default_hotkey);
  return entry;
}

// A mode that the settings view shows on one row with another follows that one's switch and
// has no hotkey of its own.
void follow(Settings& s, Mode follower, Mode leader) {
  auto it = s.modes.find(follower);
  if (it == s.modes.end()) return;
  auto lead = s.modes.find(leader);
  it->second.hotkey.reset();
  it->second.enabled = lead == s.modes.end() ? true : lead->second.enabled;
}

}  // namespace

Settings default_settings() {
  Settings s;
  for (const ModeInfo& info : kModeTable) s.modes.emplace(info.mode, default_entry(info));
  return s;
}

std::string new_install_id(Random& random) {
  uint8_t b[16];
  random.fill(b, sizeof b);
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += fmt::format("{:02x}", b[i]);
  }
  return out;
}

Settings normalize_settings(Settings s, Random& random) {
  if (s.install_id.empty()) s.install_id = new_install_id(random);
  for (const ModeInfo& info : kModeTable) s.modes.try_emplace(info.mode, default_entry(info));
  if (!s.suggest_v2) {
    s.suggest_mode = true;
    s.suggest_v2 = true;
  }
  for (const ModeInfo& info : kModeTable)
    if (info.shares_row_with) follow(s, info.mode, *info.shares_row_with);
  return s;
}

LoadedSettings load_settings(const std::filesystem::path& path, Random& random) {
  std::string bytes;
  switch (read_regular_file(path, bytes)) {
    case FileRead::Missing:
      return {normalize_settings(default_settings(), random), SettingsSource::Missing};
    case FileRead::Failed:
      // Left exactly as it is, for the whole process.
      keep_untouched(path);
      return {normalize_settings(default_settings(), random), SettingsSource::Unreadable};
    case FileRead::Ok:
      break;
  }
  auto read = read_settings_json(bytes);
  if (read) return {normalize_settings(std::move(*read), random), SettingsSource::Read};

  // Keep the damaged file for the user; only once it is out of the way may the defaults take
  // its place.
  std::error_code ec;
  std::filesystem::rename(path, with_extension(path, ".json.bad"), ec);
  if (ec) keep_untouched(path);
  return {normalize_settings(default_settings(), random),
          ec ? SettingsSource::Unreadable : SettingsSource::MovedAside};
}

Status<> settings_file_writable(const std::filesystem::path& path) {
  std::lock_guard lock(kept_mutex());
  if (!kept_files().contains(path.lexically_normal())) return ok();
  return fail(fmt::format(
      "The settings file {} could not be read when Velorin started, so it is left as it is: "
      "changes are not saved until Velorin is started again with a readable file.",
      path.string()));
}

Status<> write_settings(const Settings& settings, const std::filesystem::path& path) {
  if (auto writable = settings_file_writable(path); !writable) return writable;
  std::lock_guard lock(write_mutex());

  const std::filesystem::path folder = path.parent_path();
  if (!folder.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec)
      return fail(fmt::format("cannot create the folder {}: {}", folder.string(), ec.message()));
  }

  // Written whole beside the file and renamed over it, so a crash never leaves a torn or
  // empty file under the real name.
  return replace_file(path, write_settings_json(settings), 0600);
}

}  // namespace velorin
