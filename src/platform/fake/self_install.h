#pragma once
// Self-installation, recorded and never carried out.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fake/port_log.h"
#include "platform/self_install.h"

namespace velorin::fake {

// Replacements and starts recorded (also in the port log), never carried out; either can be
// made to fail.
class FakeSelfInstall final : public SelfInstall {
 public:
  explicit FakeSelfInstall(PortLog& log) : log_(log) {}
  struct Replacement {
    std::filesystem::path target;
    std::string bytes;
  };
  Status<> replace_program(const std::filesystem::path& target, std::string_view bytes) override;
  Status<> start_program(const std::filesystem::path& program) override;

  void fail_replace(std::optional<std::string> message);
  void fail_start(std::optional<std::string> message);
  std::vector<Replacement> replacements() const;
  std::vector<std::filesystem::path> starts() const;

 private:
  PortLog& log_;
  mutable std::mutex mutex_;
  std::optional<std::string> replace_error_;
  std::optional<std::string> start_error_;
  std::vector<Replacement> replacements_;
  std::vector<std::filesystem::path> starts_;
};

}  // namespace velorin::fake
