#pragma once
// Opened addresses and files recorded, never opened; every opening can be made to fail.
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/opener.h"

namespace velorin::fake {

class FakeOpener final : public Opener {
 public:
  Status<> open_url(const std::string& url) override;
  Status<> open_file(const std::string& path) override;
  std::vector<std::string> opened() const;
  // Every opening fails with `message` (no program for it, say) until cleared; nothing opens.
  void fail_opening(std::optional<std::string> message);

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> opened_;
  std::optional<std::string> failure_;
};

}  // namespace velorin::fake
