// The file operations of platform/files.h on POSIX descriptors.
#include <fcntl.h>
#include <fmt/format.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <random>
#include <system_error>

#include "platform/files.h"

namespace velorin {
namespace {

std::string os_error(std::string_view what, const std::filesystem::path& path, int err) {
  return fmt::format("{} {}: {}", what, path.string(), std::system_category().message(err));
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  // Closes now and reports the error a delayed write may only show here.
  int close() {
    const int result = ::close(fd_);
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

// A hidden name beside the target that no other writer picks.
std::string temporary_name(std::string_view target) {
  thread_local std::mt19937_64 bits{std::random_device{}()};
  return fmt::format(".{}.{:016x}.tmp", target, bits());
}

// Moves the finished temporary file to `name` without replacing anything: EEXIST when the name
// is taken. Falls back to a hard link where the file system has no such rename.
int move_without_replacing(int folder, const std::string& temp, const std::string& name) {
  if (::renameat2(folder, temp.c_str(), folder, name.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  if (::linkat(folder, temp.c_str(), folder, name.c_str(), 0) != 0) return errno;
  ::unlinkat(folder, temp.c_str(), 0);
  return 0;
}

}  // namespace

FileRead read_regular_file(const std::filesystem::path& path, std::string& out) {
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return errno == ENOENT ? FileRead::Missing : FileRead::Failed;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return FileRead::Failed;
  out.clear();
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return FileRead::Failed;
    }
    out.append(buffer, static_cast<size_t>(n));
  }
  return FileRead::Ok;
}

Result<std::string> write_file_atomically(const AtomicWrite& write, AtomicWriteFailure* failure) {
  const std::filesystem::path& dir = write.folder;
  if (write.names.empty()) return fail("no file name to write in " + dir.string());
  auto failed = [&](AtomicWriteStep step, int err, std::string_view what,
                    const std::filesystem::path& path) -> Result<std::string> {
    if (failure) *failure = AtomicWriteFailure{step, std::error_code(err, std::system_category())};
    return fail(os_error(what, path, err));
  };
  const int nofollow = write.folder_link == FolderLink::Followed ? 0 : O_NOFOLLOW;
  Descriptor folder(
      ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | nofollow));
  if (folder.get() < 0)
    return failed(AtomicWriteStep::Folder, errno, "cannot open the folder", dir);

  const std::string& first = write.names.front();
  // With exact permissions the file stays private until it has them.
  const mode_t create_mode = write.permission_bits == PermissionBits::Exact
                                 ? mode_t{0600}
                                 : static_cast<mode_t>(write.permissions);
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    temp = temporary_name(first);
    // O_EXCL: never an existing file, and never through a link, even a dangling one.
    fd = ::openat(folder.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  create_mode);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return failed(AtomicWriteStep::Create, errno, "cannot create", dir / first);
  Descriptor file(fd);
  auto discard = [&](AtomicWriteStep step, int err, std::string_view what,
                     const std::string& name) -> Result<std::string> {
    ::unlinkat(folder.get(), temp.c_str(), 0);
    return failed(step, err, what, dir / name);
  };
  if (int err = write_all(file.get(), write.bytes); err != 0)
    return discard(AtomicWriteStep::Write, err, "cannot write", first);
  // After the bytes, which would clear set-id bits; before the flush, so the mode is on the disk
  // with them.
  if (write.permission_bits == PermissionBits::Exact &&
      ::fchmod(file.get(), static_cast<mode_t>(write.permissions & 07777)) != 0)
    return discard(AtomicWriteStep::Permissions, errno, "cannot set the permissions of", first);
  // Flushed before the rename, so a crash never leaves an empty file under the real name.
  if (::fsync(file.get()) != 0) return discard(AtomicWriteStep::Sync, errno, "cannot write", first);
  if (file.close() != 0) return discard(AtomicWriteStep::Write, errno, "cannot write", first);

  std::optional<std::string> written;
  if (write.mode == WriteMode::Replace) {
    if (::renameat(folder.get(), temp.c_str(), folder.get(), first.c_str()) != 0)
      return discard(AtomicWriteStep::Rename, errno, "cannot replace", first);
    written = first;
  } else {
    for (const std::string& name : write.names) {
      const int err = move_without_replacing(folder.get(), temp, name);
      if (err == EEXIST) continue;
      if (err != 0) return discard(AtomicWriteStep::Rename, err, "cannot create", name);
      written = name;
      break;
    }
    if (!written) return discard(AtomicWriteStep::Rename, EEXIST, "cannot create", first);
  }
  // Makes the rename durable; a failure here does not undo the write.
  ::fsync(folder.get());
  return *written;
}

Status<> replace_file(const std::filesystem::path& path, std::string_view bytes,
                      uint32_t permissions) {
  auto written = write_file_atomically(AtomicWrite{
      path.parent_path(), {path.filename().string()}, bytes, permissions, WriteMode::Replace});
  if (!written) return fail(written.error());
  return ok();
}

Status<> ensure_private_dir(const std::filesystem::path& path) {
  if (path.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec)
      return fail(fmt::format("cannot create the folder {}: {}", path.parent_path().string(),
                              ec.message()));
  }
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
    return fail(os_error("cannot create the folder", path, errno));

  // Checked and tightened through one descriptor that refuses a link, so nothing can be
  // swapped in between.
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ELOOP || errno == ENOTDIR)
      return fail(fmt::format("{} is not a folder", path.string()));
    return fail(os_error("cannot open", path, errno));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(os_error("cannot inspect", path, errno));
  if (st.st_uid != ::geteuid())
    return fail(fmt::format("{} belongs to another user", path.string()));
  if ((st.st_mode & 07777) != 0700 && ::fchmod(fd.get(), 0700) != 0)
    return fail(os_error("cannot restrict", path, errno));
  return ok();
}

std::optional<WallTime> regular_file_modified(const std::filesystem::path& path) {
  // lstat, not stat: a link is looked at as itself and is never a regular file.
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return WallTime{} + std::chrono::duration_cast<WallTime::duration>(
                          std::chrono::seconds(st.st_mtim.tv_sec) +
                          std::chrono::nanoseconds(st.st_mtim.tv_nsec));
}

void remove_file(const std::filesystem::path& path) {
  // unlink removes a file or a link, never a folder, even if one took the name meanwhile.
  ::unlink(path.c_str());
}

}  // namespace velorin
