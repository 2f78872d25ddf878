#pragma once
// The screen, scripted: captures recorded, made to fail or held, a window that leaves at once.
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/fake/port_log.h"
#include "platform/screen_capture.h"

namespace velorin::fake {

class FakeScreenCapture final : public ScreenCapture {
 public:
  explicit FakeScreenCapture(PortLog& log) : log_(log) {}
  Result<Image> capture(Rect area) override;
  Result<Rect> screen_bounds() override;
  bool composited() override;
  void watch_unmap(NativeWindow window) override;
  // The window leaves the screen at once.
  bool wait_until_unmapped(NativeWindow window, Duration limit) override;
  // Every capture fails, for `why`.
  void fail(bool fail, std::string why = "screen capture failed");
  void set_composited(bool composited);
  std::vector<Rect> captures() const;
  // Captures wait until released, so a test can act while one is under way.
  void hold_captures();
  void release_captures();
  size_t held_captures() const;  // captures waiting now

 private:
  PortLog& log_;
  mutable std::mutex mutex_;
  std::condition_variable released_;
  bool fail_ = false;
  std::string why_;
  bool composited_ = true;
  bool held_ = false;
  size_t waiting_ = 0;
  std::vector<Rect> captures_;
};

}  // namespace velorin::fake
