// "settings.json" on disk: the default record, the repairs applied after loading, loading that
// never fails, and saving that replaces the file whole.
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <set>
#include <system_error>

#include "core/settings.h"
#include "platform/random.h"

namespace velorin {
namespace {

std::string os_error(std::string_view what, const std::filesystem::path& path, int err) {
  return fmt::format("{} {}: {}", what, path.string(), std::system_category().message(err));
}

// Every save in the process goes through this lock: all writers share the one temporary name,
// and two of them writing it at once would leave a torn file to be renamed into place.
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

enum class ReadOutcome { Ok, Missing, Failed };

// Reads the whole file. Anything but a regular file counts as a failed read; opening does not
// block on a named pipe.
ReadOutcome read_whole_file(const std::filesystem::path& path, std::string& out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno == ENOENT ? ReadOutcome::Missing : ReadOutcome::Failed;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return ReadOutcome::Failed;
  }
  out.clear();
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return ReadOutcome::Failed;
    }
    out.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return ReadOutcome::Ok;
}

Status<> write_all(int fd, std::string_view bytes, const std::filesystem::path& path) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error("cannot write", path, errno));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return ok();
}

// Makes a finished rename durable; a failure here does not undo the save.
void sync_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

ModeSettings default_entry(Mode mode) {
  ModeSettings entry;
  switch (mode) {
    case Mode::Santrauka:
      entry.hotkey = "Ctrl+Shift+1";
      break;
    case Mode::VienuSakiniu:
      entry.hotkey = "Ctrl+Shift+2";
      break;
    case Mode::FaktuPatikra:
      entry.hotkey = "Ctrl+Shift+3";
      break;
    case Mode::LaiskoAnalize:
      entry.hotkey = "Ctrl+Shift+4";
      break;
    case Mode::Scam:
      entry.hotkey = "Ctrl+Shift+6";
      break;
    case Mode::Paaiskink:
      entry.hotkey = "Ctrl+Shift+7";
      break;
    case Mode::Istaisyti:
      entry.hotkey = "Ctrl+Shift+8";
      break;
    case Mode::Vertimas:
      entry.hotkey = "Ctrl+Shift+0";
      break;
    case Mode::Atsakymas:
    case Mode::Perrasyti:
      break;
  }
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
  for (Mode mode : kAllModes) s.modes.emplace(mode, default_entry(mode));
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
  for (Mode mode : kAllModes) s.modes.try_emplace(mode, default_entry(mode));
  if (!s.suggest_v2) {
    s.suggest_mode = true;
    s.suggest_v2 = true;
  }
  follow(s, Mode::Perrasyti, Mode::Istaisyti);
  follow(s, Mode::Atsakymas, Mode::LaiskoAnalize);
  return s;
}

LoadedSettings load_settings(const std::filesystem::path& path, Random& random) {
  std::string bytes;
  switch (read_whole_file(path, bytes)) {
    case ReadOutcome::Missing:
      return {normalize_settings(default_settings(), random), SettingsSource::Missing};
    case ReadOutcome::Failed:
      // Left exactly as it is, for the whole process.
      keep_untouched(path);
      return {normalize_settings(default_settings(), random), SettingsSource::Unreadable};
    case ReadOutcome::Ok:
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

  const std::filesystem::path temp = with_extension(path, ".json.tmp");
  const std::string bytes = write_settings_json(settings);

  // A leftover of an interrupted save (or anything else by that name) is replaced, never
  // written through.
  ::unlink(temp.c_str());
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return fail(os_error("cannot create", temp, errno));
  auto discard = [&](std::string error) -> Status<> {
    ::close(fd);
    ::unlink(temp.c_str());
    return fail(std::move(error));
  };
  if (auto written = write_all(fd, bytes, temp); !written) return discard(written.error());
  // Flushed before the rename, so a crash never leaves an empty file under the real name.
  if (::fsync(fd) != 0) return discard(os_error("cannot flush", temp, errno));
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return fail(os_error("cannot close", temp, err));
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return fail(os_error("cannot replace", path, err));
  }
  sync_folder(folder);
  return ok();
}

}  // namespace velorin
