/*
 * Derives each path by joining fixed names to the root given at construction, without touching the
 * disk.
 */
#pragma once
// The program's folders under a test's own root.
#include <filesystem>
#include <mutex>
#include <optional>

#include "platform/paths.h"

namespace velorin::fake {

class FakePaths final : public Paths {
 public:
  explicit FakePaths(std::filesystem::path root) : root_(std::move(root)) {}
  std::optional<std::filesystem::path> data_dir() override;
  // Needs no lock, since root_ keeps its value after construction; mutex_ is there for
  // unavailable_.
  std::filesystem::path result_pages_dir() override { return root_ / "runtime" / "Velorin"; }
  std::filesystem::path executable() override { return root_ / "bin" / "velorin"; }
  void set_data_dir_unavailable(bool unavailable);

 private:
  std::filesystem::path root_;
  std::mutex mutex_;
  bool unavailable_ = false;
};

}  // namespace velorin::fake
