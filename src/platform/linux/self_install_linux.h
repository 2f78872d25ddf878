#pragma once
// The executable replaced through the one atomic writer (platform/files.h: a temporary file and
// rename(2) in the same folder, with the old program's mode), so that the path always names
// either the whole old program or the whole new one; the new program started through GLib,
// detached, so it is never this process's child to reap.
#include <string>

#include "platform/self_install.h"

namespace velorin {

class PosixSelfInstall final : public SelfInstall {
 public:
  // `app_id` names the application menu's entry by which an installed program is recognised.
  explicit PosixSelfInstall(std::string app_id = {}) : app_id_(std::move(app_id)) {}
  Status<> replace_program(const std::filesystem::path& target, std::string_view bytes) override;
  Status<> start_program(const std::filesystem::path& program) override;

 private:
  std::string app_id_;
};

}  // namespace velorin
