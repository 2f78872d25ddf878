#include "platform/linux/autostart_xdg.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "base/text.h"
#include "platform/files.h"
#include "platform/linux/paths.h"

namespace velorin::linux_desktop {
namespace {

std::string os_error(std::string_view what, const std::filesystem::path& path, int err) {
  return fmt::format("{} {}: {}", what, path.string(), std::system_category().message(err));
}

// Escapes for a string value of a desktop entry (the layer applied after quoting).
std::string escape_string_value(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

Result<std::string> desktop_exec_value(const std::string& path) {
  if (path.empty()) return fail("the program's own path is unknown");
  if (!is_valid_utf8(path)) return fail("the program's path is not UTF-8 text");
  // One argument in double quotes, with the four characters that stay special inside them
  // escaped; a percent sign would otherwise start a field code.
  std::string quoted = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%')
      quoted += "%%";
    else
      quoted += c;
  }
  quoted += '"';
  return escape_string_value(quoted);
}

XdgAutostart::XdgAutostart(std::filesystem::path autostart_dir, std::string app_id,
                           std::string product_name, std::filesystem::path executable,
                           std::filesystem::path icon_dir)
    : dir_(std::move(autostart_dir)),
      app_id_(std::move(app_id)),
      product_name_(std::move(product_name)),
      executable_(std::move(executable)),
      icon_dir_(std::move(icon_dir)) {}

std::filesystem::path XdgAutostart::default_dir() {
  return std::filesystem::path(g_get_user_config_dir()) / "autostart";
}

std::filesystem::path XdgAutostart::default_icon_dir() {
  return std::filesystem::path(g_get_user_data_dir()) / "icons";
}

std::filesystem::path XdgAutostart::entry_path() const {
  return dir_ / (app_id_ + ".desktop");
}

void XdgAutostart::set_icon(const std::optional<RgbaImage>& icon) {
  icon_ = icon;
}

std::filesystem::path XdgAutostart::icon_path() const {
  if (!icon_) return {};
  const std::string size = fmt::format("{}x{}", icon_->width, icon_->height);
  return icon_dir_ / "hicolor" / size / "apps" / (app_id_ + ".png");
}

// Puts the icon in place and returns the entry's Icon line, or nothing when it could not be
// written: the entry then shows the desktop's default icon, and starting at login still works.
std::string XdgAutostart::install_icon() const {
  const std::filesystem::path path = icon_path();
  if (path.empty() || !is_valid_utf8(path.string())) return "";
  const std::optional<std::string> png = encode_png(*icon_);
  if (!png) return "";
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec || !replace_file(path, *png, 0644)) return "";
  // An absolute path: the entry shows this file whatever the icon theme's cache holds.
  return "Icon=" + escape_string_value(path.string()) + "\n";
}

Status<> XdgAutostart::enable() {
  auto exec = desktop_exec_value(executable_.string());
  if (!exec) return fail(exec.error());
  // The installed icon goes by its theme name, which follows the desktop's size; nothing is
  // written beside it, where it would overwrite an installed file.
  const std::string icon = installed_prefix(executable_, app_id_)
                               ? "Icon=" + escape_string_value(app_id_) + "\n"
                               : install_icon();
  const std::string entry = fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name={}\n"
      "Exec={}\n"
      "{}"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n",
      escape_string_value(product_name_), *exec, icon);

  std::error_code ec;
  std::filesystem::create_directories(dir_, ec);
  if (ec) return fail(fmt::format("cannot create the folder {}: {}", dir_.string(), ec.message()));

  // Written whole and moved into place, so a session that starts meanwhile never finds half an
  // entry.
  return replace_file(entry_path(), entry, 0644);
}

Status<> XdgAutostart::disable() {
  const std::filesystem::path target = entry_path();
  if (::unlink(target.c_str()) != 0 && errno != ENOENT)
    return fail(os_error("cannot remove", target, errno));
  return ok();
}

}  // namespace velorin::linux_desktop
