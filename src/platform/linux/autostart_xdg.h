#pragma once
// Start at login through an XDG autostart entry.
#include <filesystem>
#include <optional>
#include <string>

#include "base/result.h"
#include "platform/autostart.h"

namespace velorin::linux_desktop {

class XdgAutostart final : public Autostart {
 public:
  // Writes `<app_id>.desktop` into `autostart_dir`, starting `executable` without arguments.
  // An installed program (see installed_prefix) names its icon from the theme, where it was
  // installed. Otherwise, once an icon is set, enable() puts it into the hicolor theme under
  // `icon_dir` and names that file in the entry.
  XdgAutostart(std::filesystem::path autostart_dir, std::string app_id, std::string product_name,
               std::filesystem::path executable,
               std::filesystem::path icon_dir = default_icon_dir());
  // The user's autostart folder: $XDG_CONFIG_HOME/autostart.
  static std::filesystem::path default_dir();
  // The user's icon themes: $XDG_DATA_HOME/icons.
  static std::filesystem::path default_icon_dir();

  bool is_packaged() override { return false; }
  Status<> enable() override;
  Status<> disable() override;
  void set_icon(const std::optional<RgbaImage>& icon) override;

  std::filesystem::path entry_path() const;
  // `<icon_dir>/hicolor/<n>x<n>/apps/<app_id>.png` for the icon set; empty without one.
  std::filesystem::path icon_path() const;

 private:
  std::string install_icon() const;

  std::filesystem::path dir_;
  std::string app_id_;
  std::string product_name_;
  std::filesystem::path executable_;
  std::filesystem::path icon_dir_;
  std::optional<RgbaImage> icon_;
};

// The Exec value that runs `path` with no arguments: quoted by the Desktop Entry rules, then
// escaped as a string value. Fails when the path is not UTF-8 text.
Result<std::string> desktop_exec_value(const std::string& path);

}  // namespace velorin::linux_desktop
