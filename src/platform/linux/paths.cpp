/*
 * Works out the program's folders from GLib's user directories and its own location from /proc;
 * nothing here creates a folder.
 */
#include "platform/linux/paths.h"

#include <glib.h>

#include <system_error>

namespace velorin::linux_desktop {

XdgPaths::XdgPaths(std::string app_id, std::string product_name)
    : app_id_(std::move(app_id)), product_name_(std::move(product_name)) {}

std::optional<std::filesystem::path> XdgPaths::data_dir() {
  const char* config = g_get_user_config_dir();
  if (!config || !*config) return std::nullopt;
  return std::filesystem::path(config) / app_id_;
}

std::filesystem::path XdgPaths::result_pages_dir() {
  return std::filesystem::path(g_get_user_runtime_dir()) / product_name_;
}

std::filesystem::path XdgPaths::executable() {
  std::error_code ec;
  // Follows the link to the real file. The error code keeps a failure from throwing, and the empty
  // path returned then makes installed_prefix find nothing.
  std::filesystem::path path = std::filesystem::canonical("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : path;
}

// For /usr/bin/tool the folder is /usr/bin and the prefix /usr, returned only if
// /usr/share/applications holds the regular file <app_id>.desktop.
std::optional<std::filesystem::path> installed_prefix(const std::filesystem::path& executable,
                                                      std::string_view app_id) {
  const std::filesystem::path folder = executable.parent_path();
  if (executable.empty() || folder.filename() != "bin") return std::nullopt;
  const std::filesystem::path prefix = folder.parent_path();
  std::error_code ec;
  const std::filesystem::path entry =
      prefix / "share" / "applications" / (std::string(app_id) + ".desktop");
  if (!std::filesystem::is_regular_file(entry, ec)) return std::nullopt;
  return prefix;
}

}  // namespace velorin::linux_desktop
