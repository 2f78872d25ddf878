/*
 * Stands in for the screen with grey images and fixed bounds, and lets a test hold captures on one
 * thread while it acts on another. Window waits are only logged and succeed at once.
 */
#include "platform/fake/screen_capture.h"

#include <utility>

namespace velorin::fake {

Result<Image> FakeScreenCapture::capture(Rect area) {
  std::unique_lock lock(mutex_);
  ++waiting_;
  // The wait frees the mutex, so fail() can still change the outcome of a capture that is being
  // held.
  released_.wait(lock, [&] { return !held_; });
  --waiting_;
  // Recorded after the wait, so captures() leaves out those still held but includes failed ones.
  captures_.push_back(area);
  if (fail_) return velorin::fail(why_);
  Image image{area.width, area.height, {}};
  // Four bytes a pixel: a 2 by 3 area gives 24. Widening before multiplying keeps large areas from
  // overflowing int.
  image.rgba.assign(static_cast<size_t>(area.width) * static_cast<size_t>(area.height) * 4, '\x80');
  return image;
}

Result<Rect> FakeScreenCapture::screen_bounds() {
  return Rect{0, 0, 1920, 1080};
}

bool FakeScreenCapture::composited() {
  std::lock_guard lock(mutex_);
  return composited_;
}

void FakeScreenCapture::set_composited(bool composited) {
  std::lock_guard lock(mutex_);
  composited_ = composited;
}

void FakeScreenCapture::watch_unmap(NativeWindow window) {
  log_.add("screen.watch_unmap " + std::to_string(window));
}

bool FakeScreenCapture::wait_until_unmapped(NativeWindow window, Duration) {
  log_.add("screen.wait_until_unmapped " + std::to_string(window));
  return true;
}

void FakeScreenCapture::hold_captures() {
  std::lock_guard lock(mutex_);
  held_ = true;
}

void FakeScreenCapture::release_captures() {
  {
    std::lock_guard lock(mutex_);
    held_ = false;
  }
  released_.notify_all();
}

size_t FakeScreenCapture::held_captures() const {
  std::lock_guard lock(mutex_);
  return waiting_;
}

void FakeScreenCapture::fail(bool f, std::string why) {
  std::lock_guard lock(mutex_);
  fail_ = f;
  why_ = std::move(why);
}

std::vector<Rect> FakeScreenCapture::captures() const {
  std::lock_guard lock(mutex_);
  return captures_;
}

}  // namespace velorin::fake
