#include "platform/linux/self_install_linux.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/linux/paths.h"

namespace velorin {
namespace {

std::string os_error(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

}  // namespace

Status<> PosixSelfInstall::replace_program(const std::filesystem::path& target,
                                           std::string_view bytes) {
  struct stat old {};
  if (::stat(target.c_str(), &old) != 0) return fail(os_error("cannot read " + target.string()));
  if (!S_ISREG(old.st_mode)) return fail(target.string() + " is not a regular file");

  std::string temp = (target.parent_path() / ("." + target.filename().string() + ".new-XXXXXX"));
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    // An install for every user belongs to the administrator; say so rather than name the
    // file system's refusal.
    const int err = errno;
    if (err == EACCES || err == EPERM || err == EROFS) {
      if (const auto prefix = linux_desktop::installed_prefix(target, app_id_))
        return fail("this program is installed system-wide in " + prefix->string() +
                    " and cannot update itself: only an administrator can replace " +
                    target.string());
      errno = err;
    }
    return fail(os_error("cannot write beside " + target.string()));
  }

  auto abandon = [&](const std::string& what) {
    const std::string text = os_error(what);
    ::close(fd);
    ::unlink(temp.c_str());
    return fail(text);
  };
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return abandon("cannot write the new program");
    }
    written += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) return abandon("cannot sync the new program to disk");
  if (::fchmod(fd, old.st_mode & 07777) != 0)
    return abandon("cannot give the new program the old one's mode");
  if (::close(fd) != 0) {
    const std::string text = os_error("cannot write the new program");
    ::unlink(temp.c_str());
    return fail(text);
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const std::string text = os_error("cannot put the new program in place of " + target.string());
    ::unlink(temp.c_str());
    return fail(text);
  }
  // The rename itself reaches the disk with the folder's entry.
  if (const int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
  return ok();
}

Status<> PosixSelfInstall::start_program(const std::filesystem::path& program) {
  std::string path = program.string();
  char* argv[] = {path.data(), nullptr};
  GError* error = nullptr;
  // Without G_SPAWN_DO_NOT_REAP_CHILD GLib starts it through an intermediate child that ends
  // at once, so the program belongs to no one here; descriptors beyond the standard three are
  // closed in it.
  if (!g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &error)) {
    std::string text = error ? error->message : "the new program could not be started";
    g_clear_error(&error);
    return fail(text);
  }
  return ok();
}

}  // namespace velorin
