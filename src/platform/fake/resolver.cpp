/*
 * Answers lookups from a table a test fills with addresses or errors, and records each host asked
 * for, found or not.
 */
#include "platform/fake/resolver.h"

#include <stdexcept>

namespace velorin::fake {

Result<std::vector<IpAddress>, std::string> FakeResolver::resolve(const std::string& host) {
  std::lock_guard lock(mutex_);
  lookups_.push_back(host);
  auto it = table_.find(host);
  // Qualified because plain fail would name the member function here.
  if (it == table_.end()) return velorin::fail("Name or service not known");
  return it->second;
}

void FakeResolver::add(const std::string& host, const std::vector<std::string>& addresses) {
  std::vector<IpAddress> ips;
  for (const auto& text : addresses) {
    auto ip = parse_ip_address(text);
    // Parsing ends before the table is touched, so a bad address leaves the host's earlier entry
    // as it was.
    if (!ip) throw std::invalid_argument("not an address: " + text);
    ips.push_back(*ip);
  }
  std::lock_guard lock(mutex_);
  // Replaces an earlier entry, even one set by fail().
  table_.insert_or_assign(host, Result<std::vector<IpAddress>, std::string>(std::move(ips)));
}

void FakeResolver::fail(const std::string& host, std::string error) {
  std::lock_guard lock(mutex_);
  table_.insert_or_assign(
      host, Result<std::vector<IpAddress>, std::string>(velorin::fail(std::move(error))));
}

std::vector<std::string> FakeResolver::lookups() const {
  std::lock_guard lock(mutex_);
  return lookups_;
}

}  // namespace velorin::fake
