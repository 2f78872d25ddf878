/*
 * Keeps the start-at-login choice in memory and logs each time it is switched. Switching succeeds
 * whatever the packaged flag says; that flag only answers is_packaged().
 */
#include "platform/fake/autostart.h"

namespace velorin::fake {

bool FakeAutostart::is_packaged() {
  std::lock_guard lock(mutex_);
  return packaged_;
}

Status<> FakeAutostart::enable() {
  std::lock_guard lock(mutex_);
  log_.add("autostart.enable");
  enabled_ = true;
  return ok();
}

Status<> FakeAutostart::disable() {
  std::lock_guard lock(mutex_);
  log_.add("autostart.disable");
  enabled_ = false;
  return ok();
}

void FakeAutostart::set_packaged(bool packaged) {
  std::lock_guard lock(mutex_);
  packaged_ = packaged;
}

// Empty means neither enable() nor disable() has run, which differs from a stored false after
// disable().
std::optional<bool> FakeAutostart::enabled() const {
  std::lock_guard lock(mutex_);
  return enabled_;
}

void FakeAutostart::set_icon(const std::optional<RgbaImage>& icon) {
  std::lock_guard lock(mutex_);
  icon_ = icon;
}

std::optional<RgbaImage> FakeAutostart::icon() const {
  std::lock_guard lock(mutex_);
  return icon_;
}

}  // namespace velorin::fake
