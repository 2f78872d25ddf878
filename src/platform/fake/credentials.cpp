/*
 * Keeps secrets in a map and lets a test delay or fail the calls on them. Each store call logs
 * itself and then passes wait_out_silence() before it touches the map. The waits release the
 * mutex, so the test can still look at the counters and end the hold or the silence from another
 * thread.
 */
#include "platform/fake/credentials.h"

namespace velorin::fake {

// Needs mutex_ held through `lock`, and holds it again on return. A hold is waited out first and
// the call then goes on, unless silence is set by then.
bool FakeCredentialStore::wait_out_silence(std::unique_lock<std::mutex>& lock) {
  if (held_ && std::this_thread::get_id() == holder_) {
    ++calls_on_holder_;
  } else if (held_) {
    ++waiting_;
    silence_ended_.wait(lock, [this] { return !held_; });
    --waiting_;
  }
  if (!silent_) return false;
  ++waiting_;
  // Having waited here at all makes the call fail, even though the silence is over when it
  // returns.
  silence_ended_.wait(lock, [this] { return !silent_; });
  --waiting_;
  return true;
}

void FakeCredentialStore::set_silent(bool silent) {
  std::lock_guard lock(mutex_);
  silent_ = silent;
  if (!silent) silence_ended_.notify_all();
}

void FakeCredentialStore::hold(bool held) {
  std::lock_guard lock(mutex_);
  held_ = held;
  // Also set on release, which does no harm: holder_ is only looked at while held_ is true.
  holder_ = std::this_thread::get_id();
  if (!held) silence_ended_.notify_all();
}

size_t FakeCredentialStore::calls_on_holding_thread() const {
  std::lock_guard lock(mutex_);
  return calls_on_holder_;
}

size_t FakeCredentialStore::waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_;
}

CredentialRead FakeCredentialStore::read(const std::string& target) {
  std::unique_lock lock(mutex_);
  // Logged before the wait, so a test can see a call that is still stuck.
  log_.add("credentials.read " + target);
  if (wait_out_silence(lock))
    return {CredentialRead::Status::Error, "", "The keyring did not answer", true};
  if (failing_reads_[target]) return {CredentialRead::Status::Error, "", "The keyring is locked"};
  auto it = values_.find(target);
  if (it == values_.end()) return {CredentialRead::Status::NotFound, "", ""};
  return {CredentialRead::Status::Found, it->second, ""};
}

Status<> FakeCredentialStore::write(const std::string& target, const std::string& value) {
  std::unique_lock lock(mutex_);
  log_.add("credentials.write " + target);
  if (wait_out_silence(lock)) return fail("The keyring did not answer");
  // Counts writes that are then refused by fail_writes(), but not those that timed out above.
  ++writes_;
  if (fail_writes_) return fail(write_message_);
  values_[target] = value;
  return ok();
}

Status<> FakeCredentialStore::remove(const std::string& target) {
  std::unique_lock lock(mutex_);
  log_.add("credentials.remove " + target);
  if (wait_out_silence(lock)) return fail("The keyring did not answer");
  values_.erase(target);
  return ok();
}

std::optional<std::string> FakeCredentialStore::stored(const std::string& target) const {
  std::lock_guard lock(mutex_);
  auto it = values_.find(target);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

// Goes past the log, the write count, the scripted failures and any wait, so a test can prepare
// the store unseen.
void FakeCredentialStore::put(const std::string& target, const std::string& value) {
  std::lock_guard lock(mutex_);
  values_[target] = value;
}

void FakeCredentialStore::fail_reads(const std::string& target, bool f) {
  std::lock_guard lock(mutex_);
  failing_reads_[target] = f;
}

void FakeCredentialStore::fail_writes(bool f, std::string message) {
  std::lock_guard lock(mutex_);
  fail_writes_ = f;
  write_message_ = std::move(message);
}

size_t FakeCredentialStore::write_count() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

}  // namespace velorin::fake
