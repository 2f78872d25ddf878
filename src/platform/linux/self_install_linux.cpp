/*
 * Swaps the program's file for new bytes and starts a program detached from this process.
 * replace_program checks the old file, hands its mode and the new bytes to write_file_atomically,
 * and turns a failed step into a message for the user. start_program is independent of it and
 * shares no state, so the caller decides the order: replace first, then start the same path to run
 * the new version.
 */
#include "platform/linux/self_install_linux.h"

#include <glib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include "platform/files.h"
#include "platform/linux/paths.h"

namespace velorin {

Status<> PosixSelfInstall::replace_program(const std::filesystem::path& target,
                                           std::string_view bytes) {
  struct stat old {};
  if (::stat(target.c_str(), &old) != 0)
    return fail("cannot read " + target.string() + ": " + std::strerror(errno));
  // Directories, devices and the like are refused here, before anything is written.
  if (!S_ISREG(old.st_mode)) return fail(target.string() + " is not a regular file");

  AtomicWriteFailure failure;
  // The mask drops the file type from st_mode and keeps the permission, setuid, setgid and sticky
  // bits: 0100755 becomes 0755.
  AtomicWrite write{target.parent_path(), {target.filename().string()}, bytes, old.st_mode & 07777};
  write.permission_bits = PermissionBits::Exact;
  if (write_file_atomically(write, &failure)) return ok();

  const std::error_code& reason = failure.reason;
  const auto because = [&](const std::string& what) {
    return fail(what + ": " + reason.message());
  };
  switch (failure.step) {
    case AtomicWriteStep::Folder:
    case AtomicWriteStep::Create:
      // An install for every user belongs to the administrator; say so rather than name the
      // file system's refusal.
      if (reason == std::errc::permission_denied || reason == std::errc::operation_not_permitted ||
          reason == std::errc::read_only_file_system) {
        // Only a refusal for a target under an installed prefix gets this message; without a
        // prefix the general one below is used.
        if (const auto prefix = linux_desktop::installed_prefix(target, app_id_))
          return fail("this program is installed system-wide in " + prefix->string() +
                      " and cannot update itself: only an administrator can replace " +
                      target.string());
      }
      return because("cannot write beside " + target.string());
    case AtomicWriteStep::Write:
      return because("cannot write the new program");
    case AtomicWriteStep::Permissions:
      return because("cannot give the new program the old one's mode");
    case AtomicWriteStep::Sync:
      return because("cannot sync the new program to disk");
    case AtomicWriteStep::Rename:
      // Rename leaves the switch for the return below it, which names the target.
      break;
  }
  return because("cannot put the new program in place of " + target.string());
}

Status<> PosixSelfInstall::start_program(const std::filesystem::path& program) {
  // argv needs writable characters, hence the local copy. No path search is requested, so
  // `program` should be a path rather than a bare name.
  std::string path = program.string();
  char* argv[] = {path.data(), nullptr};
  GError* error = nullptr;
  // Without G_SPAWN_DO_NOT_REAP_CHILD GLib starts it through an intermediate child that ends
  // at once, so the program belongs to no one here; descriptors beyond the standard three are
  // closed in it.
  if (!g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &error)) {
    // The text is copied before g_clear_error frees the message.
    std::string text = error ? error->message : "the new program could not be started";
    g_clear_error(&error);
    return fail(text);
  }
  return ok();
}

}  // namespace velorin
