#pragma once
// The file operations the program asks of the operating system for the files it keeps itself:
// reading a file whole, writing one whole or not at all, and its private folders. Each system
// implements them in its own layer (linux/files_posix.cpp).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/result.h"
#include "platform/clock.h"

namespace velorin {

enum class FileRead : uint8_t { Ok, Missing, Failed };

// Reads the whole file into `out`. Anything but a regular file counts as Failed; opening does
// not block on a named pipe.
FileRead read_regular_file(const std::filesystem::path& path, std::string& out);

enum class WriteMode : uint8_t {
  Replace,    // the first name is used; whatever has it (a file or a link) is replaced
  CreateNew,  // the first name in `names` that nothing has yet is taken
};

// Whether the folder of a write may be reached through a symbolic link.
enum class FolderLink : uint8_t { Followed, Refused };

enum class PermissionBits : uint8_t {
  LessTheUmask,
  // The file gets `permissions` exactly, past the umask and with any set-id bits, once its bytes
  // are written (writing clears set-id bits); until then only this user may open it. For a file
  // that takes over another's mode.
  Exact,
};

struct AtomicWrite {
  std::filesystem::path folder;  // must exist
  std::vector<std::string> names;
  std::string_view bytes;
  uint32_t permissions = 0600;  // as `permission_bits` says
  WriteMode mode = WriteMode::Replace;
  FolderLink folder_link = FolderLink::Followed;
  PermissionBits permission_bits = PermissionBits::LessTheUmask;
};

// The step at which a write failed, and the system's reason, for a caller that words the failure
// for its own user.
enum class AtomicWriteStep : uint8_t {
  Folder,       // the folder could not be opened
  Create,       // no new file could be made in it
  Write,        // the bytes did not all reach the new file
  Permissions,  // the exact permissions could not be given
  Sync,         // the file could not be flushed to the disk
  Rename,       // the file could not take its name
};
struct AtomicWriteFailure {
  AtomicWriteStep step = AtomicWriteStep::Folder;
  std::error_code reason;
};

// Puts the bytes in place whole or not at all: written to a new file of a fresh name beside the
// target (created exclusively, so never through a link), flushed, renamed to its name, then the
// folder flushed. Every step works on one handle of the folder. Returns the name written; a
// failure leaves no file behind, and is told in parts in `failure` when one is given.
Result<std::string> write_file_atomically(const AtomicWrite& write,
                                          AtomicWriteFailure* failure = nullptr);

// The same for one path in Replace mode.
Status<> replace_file(const std::filesystem::path& path, std::string_view bytes,
                      uint32_t permissions = 0600);

// Creates `path` (and missing folders above it) as a folder only this user can enter, or checks
// that the existing one is a real folder of this user and tightens its permissions to 0700. A
// link in its place, or a folder of another user, is refused.
Status<> ensure_private_dir(const std::filesystem::path& path);

// The last change of a regular file, looked at as itself: a link, a folder or a missing file
// gives nothing.
std::optional<WallTime> regular_file_modified(const std::filesystem::path& path);

// Removes a file or a link, never a folder. Reports nothing.
void remove_file(const std::filesystem::path& path);

}  // namespace velorin
