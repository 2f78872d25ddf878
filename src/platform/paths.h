#pragma once
// Folders and files the system assigns to the program.
#include <filesystem>
#include <optional>

namespace velorin {

class Paths {
 public:
  virtual ~Paths() = default;
  // The per-user data folder (not created here), or nothing when it cannot be resolved.
  virtual std::optional<std::filesystem::path> data_dir() = 0;
  // The private folder that holds answers written for the browser (not created here).
  virtual std::filesystem::path result_pages_dir() = 0;
  virtual std::filesystem::path executable() = 0;
};

}  // namespace velorin
