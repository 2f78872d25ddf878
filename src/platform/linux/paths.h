#pragma once
// The folders XDG assigns to the program, and its own executable.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/paths.h"

namespace velorin::linux_desktop {

class XdgPaths final : public Paths {
 public:
  // `app_id` names the data folder under the user's configuration folder; `product_name` names
  // the result pages folder under the user's private runtime folder.
  XdgPaths(std::string app_id, std::string product_name);
  std::optional<std::filesystem::path> data_dir() override;
  std::filesystem::path result_pages_dir() override;
  // The real path of the running executable; empty when it cannot be found.
  std::filesystem::path executable() override;

 private:
  std::string app_id_;
  std::string product_name_;
};

// The prefix the program is installed under: `executable` is PREFIX/bin/<name> and the
// application menu lists the program through PREFIX/share/applications/<app_id>.desktop, as
// `cmake --install` lays them out. Nothing for a program run from anywhere else, such as its
// build folder.
std::optional<std::filesystem::path> installed_prefix(const std::filesystem::path& executable,
                                                      std::string_view app_id);

}  // namespace velorin::linux_desktop
