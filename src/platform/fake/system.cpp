/*
 * Implements the fakes that stand in for system services: a test scripts them through setters, the
 * code under test calls the port methods, and the test then reads back what was recorded. Each
 * fake guards its changing state with its own mutex, so the two sides may run on different
 * threads. Credential calls, captures and message boxes can be made to block on a condition
 * variable; the wait gives up the mutex, and another thread must end it. Fakes given a PortLog
 * also add their calls to that shared sequence.
 */
#include "platform/fake/system.h"

namespace velorin::fake {

// --- credentials ---

bool FakeCredentialStore::wait_out_silence(std::unique_lock<std::mutex>& lock) {
  // The holder's own call skips this wait, since it could not release itself while blocked.
  if (held_ && std::this_thread::get_id() == holder_) {
    ++calls_on_holder_;
  } else if (held_) {
    // Raised under the mutex before sleeping, so a test that sees waiting() go up knows the call
    // is really blocked.
    ++waiting_;
    silence_ended_.wait(lock, [this] { return !held_; });
    --waiting_;
  }
  // Checked after the hold, so a silence that began meanwhile still catches the call. One that
  // began and ended during the hold goes unnoticed and the call carries on as usual.
  if (!silent_) return false;
  ++waiting_;
  // No thread is exempt from a silence, not even the holder, so a different thread must end it.
  silence_ended_.wait(lock, [this] { return !silent_; });
  --waiting_;
  return true;
}

void FakeCredentialStore::set_silent(bool silent) {
  std::lock_guard lock(mutex_);
  silent_ = silent;
  // Also wakes calls waiting on a hold, as both share this condition variable; their predicate
  // puts them back to sleep while held_ is true.
  if (!silent) silence_ended_.notify_all();
}

void FakeCredentialStore::hold(bool held) {
  std::lock_guard lock(mutex_);
  held_ = held;
  // Holding again from a second thread makes that thread the exempt one. On release the value no
  // longer matters, as it is read only while held_ is true.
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
  // Logged before any wait, so a test can see a call that is still blocked.
  log_.add("credentials.read " + target);
  if (wait_out_silence(lock))
    return {CredentialRead::Status::Error, "", "The keyring did not answer", true};
  // Comes before the lookup, so a target set to fail gives Error even when nothing is stored for
  // it. The [] adds a false entry for a new target, which means the same as having none.
  if (failing_reads_[target]) return {CredentialRead::Status::Error, "", "The keyring is locked"};
  auto it = values_.find(target);
  if (it == values_.end()) return {CredentialRead::Status::NotFound, "", ""};
  return {CredentialRead::Status::Found, it->second, ""};
}

Status<> FakeCredentialStore::write(const std::string& target, const std::string& value) {
  std::unique_lock lock(mutex_);
  log_.add("credentials.write " + target);
  if (wait_out_silence(lock)) return fail("The keyring did not answer");
  // Counts writes that got past the wait, refused ones included: one timed out, one refused and
  // one stored make write_count() 2.
  ++writes_;
  if (fail_writes_) return fail(write_message_);
  values_[target] = value;
  return ok();
}

Status<> FakeCredentialStore::remove(const std::string& target) {
  std::unique_lock lock(mutex_);
  log_.add("credentials.remove " + target);
  if (wait_out_silence(lock)) return fail("The keyring did not answer");
  // Removing an absent target still succeeds, and fail_writes() has no effect here.
  values_.erase(target);
  return ok();
}

std::optional<std::string> FakeCredentialStore::stored(const std::string& target) const {
  std::lock_guard lock(mutex_);
  auto it = values_.find(target);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

// Stores directly, with no log line, wait or write count, so a test can set up values even during
// a hold or silence.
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

// --- autostart ---

bool FakeAutostart::is_packaged() {
  std::lock_guard lock(mutex_);
  return packaged_;
}

Status<> FakeAutostart::enable() {
  std::lock_guard lock(mutex_);
  log_.add("autostart.enable");
  enabled_ = true;
  return ok();
}

Status<> FakeAutostart::disable() {
  std::lock_guard lock(mutex_);
  log_.add("autostart.disable");
  // Becomes false, not empty, so a test can tell switched off from never touched.
  enabled_ = false;
  return ok();
}

void FakeAutostart::set_packaged(bool packaged) {
  std::lock_guard lock(mutex_);
  packaged_ = packaged;
}

std::optional<bool> FakeAutostart::enabled() const {
  std::lock_guard lock(mutex_);
  return enabled_;
}

void FakeAutostart::set_icon(const std::optional<RgbaImage>& icon) {
  std::lock_guard lock(mutex_);
  icon_ = icon;
}

std::optional<RgbaImage> FakeAutostart::icon() const {
  std::lock_guard lock(mutex_);
  return icon_;
}

// --- screen ---

Result<Image> FakeScreenCapture::capture(Rect area) {
  std::unique_lock lock(mutex_);
  ++waiting_;
  // Returns at once when nothing is held; otherwise the mutex is free meanwhile, so the test can
  // call the other methods.
  released_.wait(lock, [&] { return !held_; });
  --waiting_;
  captures_.push_back(area);
  // Read after the wait, so a failure set during a hold applies to the captures being held.
  if (fail_) return velorin::fail("screen capture failed");
  Image image{area.width, area.height, {}};
  // Every byte is 0x80, alpha included; a 10 by 5 area gives 200 bytes.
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

void FakeScreenCapture::fail(bool f) {
  std::lock_guard lock(mutex_);
  fail_ = f;
}

std::vector<Rect> FakeScreenCapture::captures() const {
  std::lock_guard lock(mutex_);
  return captures_;
}

// --- message boxes ---

MessageAnswer FakeMessageBoxes::show(const std::string& title, const std::string& text,
                                     MessageButtons buttons, MessageIcon icon) {
  // What a box returns when no one answers it: Ok if that is its only choice, otherwise No.
  const MessageAnswer dismissed =
      buttons == MessageButtons::Ok ? MessageAnswer::Ok : MessageAnswer::No;
  std::unique_lock lock(mutex_);
  // Once close_all() has run, later boxes are dismissed without being recorded; nothing resets
  // closed_.
  if (closed_) return dismissed;
  shown_.push_back({title, text, buttons, icon});
  // A queued answer wins over hold_open(), so such a box never waits.
  if (!answers_.empty()) {
    const MessageAnswer a = answers_.front();
    answers_.pop_front();
    return a;
  }
  if (!hold_) return dismissed;
  ++open_;
  changed_.notify_all();
  // Remembers the round in which the box opened. If it opens at round 0, answer_open() moves the
  // count to 1 and wakes it; a box opened after that starts from 1 and needs a further answer.
  const uint64_t round = answered_rounds_;
  changed_.wait(lock, [&] { return closed_ || answered_rounds_ != round; });
  --open_;
  changed_.notify_all();
  // Closing wins over an answer given before the box woke.
  if (closed_ || !round_answer_) return dismissed;
  return *round_answer_;
}

void FakeMessageBoxes::close_all() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  changed_.notify_all();
}

void FakeMessageBoxes::hold_open(bool hold) {
  std::lock_guard lock(mutex_);
  // Affects boxes shown from now on; turning it off does not release those already open.
  hold_ = hold;
}

size_t FakeMessageBoxes::open_count() const {
  std::lock_guard lock(mutex_);
  return open_;
}

bool FakeMessageBoxes::answer_open(MessageAnswer answer) {
  {
    std::lock_guard lock(mutex_);
    // Refusing when nothing is open keeps an answer from being left over for a later box.
    if (open_ == 0) return false;
    round_answer_ = answer;
    ++answered_rounds_;
  }
  changed_.notify_all();
  return true;
}

void FakeMessageBoxes::queue_answer(MessageAnswer answer) {
  std::lock_guard lock(mutex_);
  // Read only when a box is first shown, so this does not answer one already open.
  answers_.push_back(answer);
}

std::vector<ShownMessage> FakeMessageBoxes::shown() const {
  std::lock_guard lock(mutex_);
  return shown_;
}

// --- opener ---

Status<> FakeOpener::open_url(const std::string& url) {
  std::lock_guard lock(mutex_);
  // A failed opening is not recorded, so opened() lists successes only.
  if (failure_) return fail(*failure_);
  opened_.push_back(url);
  return ok();
}

Status<> FakeOpener::open_file(const std::string& path) {
  std::lock_guard lock(mutex_);
  if (failure_) return fail(*failure_);
  // Shares one list with URLs, which keeps the order across both kinds.
  opened_.push_back(path);
  return ok();
}

void FakeOpener::fail_opening(std::optional<std::string> message) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(message);
}

std::vector<std::string> FakeOpener::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

// --- idle ---

std::optional<std::chrono::milliseconds> FakeIdle::idle_for() {
  std::lock_guard lock(mutex_);
  // Does not grow with time; it changes only through set_idle().
  return idle_;
}

void FakeIdle::set_idle(std::optional<std::chrono::milliseconds> idle) {
  std::lock_guard lock(mutex_);
  idle_ = idle;
}

// --- store ---

bool FakeStore::available() {
  std::lock_guard lock(mutex_);
  return available_;
}

Result<std::optional<StoreUpdate>> FakeStore::check_update() {
  std::lock_guard lock(mutex_);
  // Recorded whether or not the store is set as available.
  calls_.push_back("check");
  return update_;
}

Result<bool> FakeStore::install_silently() {
  std::lock_guard lock(mutex_);
  calls_.push_back("install_silently");
  return installed_;
}

Result<bool> FakeStore::install_update(NativeWindow owner) {
  std::lock_guard lock(mutex_);
  calls_.push_back("install owner=" + std::to_string(owner));
  return installed_;
}

Status<> FakeStore::request_rating(NativeWindow owner) {
  std::lock_guard lock(mutex_);
  calls_.push_back("rating owner=" + std::to_string(owner));
  return rating_;
}

void FakeStore::set_available(bool available) {
  std::lock_guard lock(mutex_);
  available_ = available;
}

void FakeStore::set_update(Result<std::optional<StoreUpdate>> update) {
  std::lock_guard lock(mutex_);
  update_ = std::move(update);
}

void FakeStore::set_install_result(Result<bool> installed) {
  // An error can be scripted as well as true or false, since the whole Result is stored.
  std::lock_guard lock(mutex_);
  installed_ = std::move(installed);
}

void FakeStore::set_rating_result(Status<> result) {
  std::lock_guard lock(mutex_);
  rating_ = std::move(result);
}

std::vector<std::string> FakeStore::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

// --- self-installation ---

Status<> FakeSelfInstall::replace_program(const std::filesystem::path& target,
                                          std::string_view bytes) {
  std::lock_guard lock(mutex_);
  // The log takes its own lock inside this one; that cannot deadlock because PortLog never calls
  // back into a fake.
  log_.add("self_install.replace " + target.string());
  if (replace_error_) return fail(*replace_error_);
  replacements_.push_back({target, std::string(bytes)});
  return ok();
}

Status<> FakeSelfInstall::start_program(const std::filesystem::path& program) {
  std::lock_guard lock(mutex_);
  log_.add("self_install.start " + program.string());
  // Separate from the replace error, so a test can let a replacement succeed and the start after
  // it fail.
  if (start_error_) return fail(*start_error_);
  starts_.push_back(program);
  return ok();
}

void FakeSelfInstall::fail_replace(std::optional<std::string> message) {
  std::lock_guard lock(mutex_);
  replace_error_ = std::move(message);
}

void FakeSelfInstall::fail_start(std::optional<std::string> message) {
  std::lock_guard lock(mutex_);
  start_error_ = std::move(message);
}

std::vector<FakeSelfInstall::Replacement> FakeSelfInstall::replacements() const {
  std::lock_guard lock(mutex_);
  return replacements_;
}

std::vector<std::filesystem::path> FakeSelfInstall::starts() const {
  std::lock_guard lock(mutex_);
  return starts_;
}

// --- paths ---

std::optional<std::filesystem::path> FakePaths::data_dir() {
  std::lock_guard lock(mutex_);
  // Affects this directory only; the result pages and executable paths are still given.
  if (unavailable_) return std::nullopt;
  // Only composes the path under the test's root; no directory is created here.
  return root_ / "config" / "com.lurvik.velorin";
}

void FakePaths::set_data_dir_unavailable(bool unavailable) {
  std::lock_guard lock(mutex_);
  unavailable_ = unavailable;
}

// --- random ---

void FakeRandom::fill(uint8_t* out, size_t n) {
  std::lock_guard lock(mutex_);
  for (size_t i = 0; i < n; ++i) {
    if (!queued_.empty()) {
      out[i] = queued_.front();
      queued_.pop_front();
    } else {
      // With 9 queued on a fresh object, filling three bytes gives 9, 0, 1, and the next fill
      // begins at 2: queued bytes do not advance the counter.
      out[i] = next_++;
    }
  }
}

void FakeRandom::queue(std::vector<uint8_t> bytes) {
  std::lock_guard lock(mutex_);
  // Added behind bytes not yet used, so several calls are served in order.
  queued_.insert(queued_.end(), bytes.begin(), bytes.end());
}

}  // namespace velorin::fake
