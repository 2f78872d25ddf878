#pragma once
// Start at login, recorded: whether it is on, the icon it was given, and a packaged build.
#include <mutex>
#include <optional>

#include "platform/autostart.h"
#include "platform/fake/port_log.h"

namespace velorin::fake {

class FakeAutostart final : public Autostart {
 public:
  explicit FakeAutostart(PortLog& log) : log_(log) {}
  bool is_packaged() override;
  Status<> enable() override;
  Status<> disable() override;
  void set_packaged(bool packaged);
  std::optional<bool> enabled() const;  // nothing until first set
  void set_icon(const std::optional<RgbaImage>& icon) override;
  std::optional<RgbaImage> icon() const;

 private:
  PortLog& log_;
  mutable std::mutex mutex_;
  bool packaged_ = false;
  std::optional<bool> enabled_;
  std::optional<RgbaImage> icon_;
};

}  // namespace velorin::fake
