#pragma once
// A resolver answering from a table, for tests: names not in it fail as unknown names do.
#include <map>
#include <mutex>

#include "platform/resolver.h"

namespace velorin::fake {

class FakeResolver final : public Resolver {
 public:
  Result<std::vector<IpAddress>, std::string> resolve(const std::string& host) override;

  // Addresses in dotted or IPv6 text.
  void add(const std::string& host, const std::vector<std::string>& addresses);
  void fail(const std::string& host, std::string error);
  std::vector<std::string> lookups() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Result<std::vector<IpAddress>, std::string>> table_;
  std::vector<std::string> lookups_;
};

}  // namespace velorin::fake
