/*
 * Records program replacements and starts in place of doing them, each with its own scripted
 * error. The shared log gets every attempt, while replacements() and starts() list only those that
 * succeeded.
 */
#include "platform/fake/self_install.h"

namespace velorin::fake {

Status<> FakeSelfInstall::replace_program(const std::filesystem::path& target,
                                          std::string_view bytes) {
  std::lock_guard lock(mutex_);
  // Logged ahead of the error check so that a failed attempt still shows in the sequence.
  log_.add("self_install.replace " + target.string());
  if (replace_error_) return fail(*replace_error_);
  // A string_view owns nothing, so the bytes are copied to outlast the caller's buffer.
  replacements_.push_back({target, std::string(bytes)});
  return ok();
}

Status<> FakeSelfInstall::start_program(const std::filesystem::path& program) {
  std::lock_guard lock(mutex_);
  log_.add("self_install.start " + program.string());
  if (start_error_) return fail(*start_error_);
  starts_.push_back(program);
  return ok();
}

// The message stays for later calls too; nullopt makes replacements succeed again.
void FakeSelfInstall::fail_replace(std::optional<std::string> message) {
  std::lock_guard lock(mutex_);
  replace_error_ = std::move(message);
}

void FakeSelfInstall::fail_start(std::optional<std::string> message) {
  std::lock_guard lock(mutex_);
  start_error_ = std::move(message);
}

std::vector<FakeSelfInstall::Replacement> FakeSelfInstall::replacements() const {
  std::lock_guard lock(mutex_);
  return replacements_;
}

std::vector<std::filesystem::path> FakeSelfInstall::starts() const {
  std::lock_guard lock(mutex_);
  return starts_;
}

}  // namespace velorin::fake
