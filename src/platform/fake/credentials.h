#pragma once
// The keyring, in memory: reads and writes that can be made to fail, wait or fall silent.
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/credentials.h"
#include "platform/fake/port_log.h"

namespace velorin::fake {

class FakeCredentialStore final : public CredentialStore {
 public:
  explicit FakeCredentialStore(PortLog& log) : log_(log) {}
  CredentialRead read(const std::string& target) override;
  Status<> write(const std::string& target, const std::string& value) override;
  Status<> remove(const std::string& target) override;

  std::optional<std::string> stored(const std::string& target) const;
  void put(const std::string& target, const std::string& value);
  // Reads of this target fail (as with a locked keyring) until cleared.
  void fail_reads(const std::string& target, bool fail = true);
  void fail_writes(bool fail, std::string message = "The keyring is locked");
  size_t write_count() const;
  // While silent, every call waits (as for a keyring whose unlock prompt nobody answers); when
  // the silence ends the waiting calls fail as timed out.
  void set_silent(bool silent);
  // While held, every call waits (a keyring that takes its time to answer) and goes on as
  // usual once released. A call from the thread that holds it would wait for itself: it goes
  // on at once and is counted instead.
  void hold(bool held);
  size_t calls_on_holding_thread() const;
  // Calls waiting in silence or on a hold right now.
  size_t waiting() const;

 private:
  // Waits out a silence; true when the call must fail as timed out.
  bool wait_out_silence(std::unique_lock<std::mutex>& lock);
  PortLog& log_;
  mutable std::mutex mutex_;
  std::map<std::string, std::string> values_;
  std::map<std::string, bool> failing_reads_;
  bool fail_writes_ = false;
  std::string write_message_;
  size_t writes_ = 0;
  bool silent_ = false;
  bool held_ = false;
  std::thread::id holder_;
  size_t calls_on_holder_ = 0;
  size_t waiting_ = 0;
  std::condition_variable silence_ended_;
};

}  // namespace velorin::fake
