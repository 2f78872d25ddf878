#pragma once
// Scripted transcript windows: they keep what they were created with, and a test plays the
// page's navigations through them.
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/transcript_window.h"

namespace velorin::fake {

class FakeTranscriptWindows final : public TranscriptWindows {
 public:
  Status<> create(TranscriptWindowSpec spec) override;
  Status<> destroy(const std::string& label) override;

  // Runs inside create(), after the window exists: what the page does at once.
  void on_create(std::function<void(const TranscriptWindowSpec&)> page);
  void fail_creates(bool fail);
  // The window's handler for `address`; none when there is no such window.
  std::optional<bool> navigate(const std::string& label, const std::string& address);
  bool exists(const std::string& label) const;
  // Every window created, in order, and every label destroyed.
  std::vector<TranscriptWindowSpec> created() const;
  std::vector<std::string> destroyed() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::function<bool(const std::string&)>> open_;
  std::vector<TranscriptWindowSpec> created_;
  std::vector<std::string> destroyed_;
  std::function<void(const TranscriptWindowSpec&)> page_;
  bool fail_ = false;
};

}  // namespace velorin::fake
