#pragma once
// Start at login through an XDG autostart entry.
#include <filesystem>
#include <string>

#include "base/result.h"
#include "platform/autostart.h"

namespace velorin::linux_desktop {

class XdgAutostart final : public Autostart {
 public:
  // Writes `<app_id>.desktop` into `autostart_dir`, starting `executable` without arguments.
  XdgAutostart(std::filesystem::path autostart_dir, std::string app_id, std::string product_name,
               std::filesystem::path executable);
  // The user's autostart folder: $XDG_CONFIG_HOME/autostart.
  static std::filesystem::path default_dir();

  bool is_packaged() override { return false; }
  Status<> enable() override;
  Status<> disable() override;

  std::filesystem::path entry_path() const;

 private:
  std::filesystem::path dir_;
  std::string app_id_;
  std::string product_name_;
  std::filesystem::path executable_;
};

// The Exec value that runs `path` with no arguments: quoted by the Desktop Entry rules, then
// escaped as a string value. Fails when the path is not UTF-8 text.
Result<std::string> desktop_exec_value(const std::string& path);

}  // namespace velorin::linux_desktop
