/*
 * Keeps a map from the label of each open window to its navigation handler, beside lists of what
 * was created and destroyed. One mutex guards all of it, but the page callback and the navigation
 * handlers run after it is released, so they can call back into this object.
 */
#include "platform/fake/transcript_window.h"

namespace velorin::fake {

Status<> FakeTranscriptWindows::create(TranscriptWindowSpec spec) {
  std::function<void(const TranscriptWindowSpec&)> page;
  TranscriptWindowSpec seen;
  {
    std::lock_guard lock(mutex_);
    // A scripted failure or a duplicate label returns before anything is recorded.
    if (fail_) return fail("the window could not be created");
    if (open_.count(spec.label)) return fail("a window labelled " + spec.label + " exists");
    open_.emplace(spec.label, spec.on_navigation);
    spec.on_navigation = nullptr;  // only the open window holds the handler
    created_.push_back(spec);
    seen = spec;
    page = page_;
  }
  if (page) page(seen);
  return ok();
}

Status<> FakeTranscriptWindows::destroy(const std::string& label) {
  std::function<bool(const std::string&)> handler;
  {
    std::lock_guard lock(mutex_);
    // Recorded before the lookup, so a label that has no window is listed too.
    destroyed_.push_back(label);
    auto it = open_.find(label);
    if (it == open_.end()) return fail("no window labelled " + label);
    handler = std::move(it->second);
    open_.erase(it);
  }
  return ok();  // the handler goes here, outside the lock
}

void FakeTranscriptWindows::on_create(std::function<void(const TranscriptWindowSpec&)> page) {
  std::lock_guard lock(mutex_);
  page_ = std::move(page);
}

void FakeTranscriptWindows::fail_creates(bool fail) {
  std::lock_guard lock(mutex_);
  fail_ = fail;
}

std::optional<bool> FakeTranscriptWindows::navigate(const std::string& label,
                                                    const std::string& address) {
  std::function<bool(const std::string&)> handler;
  {
    std::lock_guard lock(mutex_);
    auto it = open_.find(label);
    if (it == open_.end()) return std::nullopt;
    // Copied rather than referenced: the handler may destroy its own window, which erases the map
    // entry while the handler is still running.
    handler = it->second;
  }
  return handler(address);
}

bool FakeTranscriptWindows::exists(const std::string& label) const {
  std::lock_guard lock(mutex_);
  return open_.count(label) > 0;
}

std::vector<TranscriptWindowSpec> FakeTranscriptWindows::created() const {
  std::lock_guard lock(mutex_);
  return created_;
}

std::vector<std::string> FakeTranscriptWindows::destroyed() const {
  std::lock_guard lock(mutex_);
  return destroyed_;
}

}  // namespace velorin::fake
