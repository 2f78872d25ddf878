#pragma once
// Fake credentials, start at login, screen, message boxes, opener, idle time, store, paths and
// random numbers.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/autostart.h"
#include "platform/credentials.h"
#include "platform/fake/port_log.h"
#include "platform/idle.h"
#include "platform/message_box.h"
#include "platform/opener.h"
#include "platform/paths.h"
#include "platform/random.h"
#include "platform/screen_capture.h"
#include "platform/self_install.h"
#include "platform/store.h"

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

class FakeAutostart final : public Autostart {
 public:
  explicit FakeAutostart(PortLog& log) : log_(log) {}
  bool is_packaged() override;
  Status<> enable() override;
  Status<> disable() override;
  void set_packaged(bool packaged);
  std::optional<bool> enabled() const;  // nothing until first set
  void set_icon(const std::optional<RgbaImage>& icon) override;
  std::optional<RgbaImage> icon() const;

 private:
  PortLog& log_;
  mutable std::mutex mutex_;
  bool packaged_ = false;
  std::optional<bool> enabled_;
  std::optional<RgbaImage> icon_;
};

class FakeScreenCapture final : public ScreenCapture {
 public:
  explicit FakeScreenCapture(PortLog& log) : log_(log) {}
  Result<Image> capture(Rect area) override;
  Result<Rect> screen_bounds() override;
  bool composited() override;
  void watch_unmap(NativeWindow window) override;
  // The window leaves the screen at once.
  bool wait_until_unmapped(NativeWindow window, Duration limit) override;
  void fail(bool fail);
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
  bool composited_ = true;
  bool held_ = false;
  size_t waiting_ = 0;
  std::vector<Rect> captures_;
};

struct ShownMessage {
  std::string title;
  std::string text;
  MessageButtons buttons;
  MessageIcon icon;
};

class FakeMessageBoxes final : public MessageBoxes {
 public:
  MessageAnswer show(const std::string& title, const std::string& text, MessageButtons buttons,
                     MessageIcon icon) override;
  void close_all() override;
  // Answers given in order; Ok / No once they run out.
  void queue_answer(MessageAnswer answer);
  std::vector<ShownMessage> shown() const;
  // While held, a box without a queued answer stays open (its caller waits) until
  // answer_open() or close_all().
  void hold_open(bool hold);
  size_t open_count() const;
  // Answers every box held open; false when none was.
  bool answer_open(MessageAnswer answer);

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<MessageAnswer> answers_;
  std::vector<ShownMessage> shown_;
  bool hold_ = false;
  bool closed_ = false;
  size_t open_ = 0;
  uint64_t answered_rounds_ = 0;
  std::optional<MessageAnswer> round_answer_;
};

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

class FakeIdle final : public IdleTime {
 public:
  std::optional<std::chrono::milliseconds> idle_for() override;
  std::chrono::milliseconds double_click_time() override { return double_click_.load(); }
  void set_idle(std::optional<std::chrono::milliseconds> idle);
  void set_double_click_time(std::chrono::milliseconds t) { double_click_.store(t); }

 private:
  mutable std::mutex mutex_;
  std::optional<std::chrono::milliseconds> idle_ = std::chrono::milliseconds(0);
  std::atomic<std::chrono::milliseconds> double_click_{std::chrono::milliseconds(500)};
};

// No store until a test says there is one; then every call answers as the test scripted it
// and is recorded, with the owner window it was given.
class FakeStore final : public Store {
 public:
  bool available() override;
  Result<std::optional<StoreUpdate>> check_update() override;
  Result<bool> install_silently() override;
  Result<bool> install_update(NativeWindow owner) override;
  Status<> request_rating(NativeWindow owner) override;

  void set_available(bool available);
  void set_update(Result<std::optional<StoreUpdate>> update);
  void set_install_result(Result<bool> installed);  // for both kinds of installation
  void set_rating_result(Status<> result);
  // "check", "install_silently", "install owner=<n>", "rating owner=<n>", in order.
  std::vector<std::string> calls() const;

 private:
  mutable std::mutex mutex_;
  bool available_ = false;
  Result<std::optional<StoreUpdate>> update_ = std::optional<StoreUpdate>{};
  Result<bool> installed_ = false;
  Status<> rating_ = ok();
  std::vector<std::string> calls_;
};

// Replacements and starts recorded (also in the port log), never carried out; either can be
// made to fail.
class FakeSelfInstall final : public SelfInstall {
 public:
  explicit FakeSelfInstall(PortLog& log) : log_(log) {}
  struct Replacement {
    std::filesystem::path target;
    std::string bytes;
  };
  Status<> replace_program(const std::filesystem::path& target, std::string_view bytes) override;
  Status<> start_program(const std::filesystem::path& program) override;

  void fail_replace(std::optional<std::string> message);
  void fail_start(std::optional<std::string> message);
  std::vector<Replacement> replacements() const;
  std::vector<std::filesystem::path> starts() const;

 private:
  PortLog& log_;
  mutable std::mutex mutex_;
  std::optional<std::string> replace_error_;
  std::optional<std::string> start_error_;
  std::vector<Replacement> replacements_;
  std::vector<std::filesystem::path> starts_;
};

class FakePaths final : public Paths {
 public:
  explicit FakePaths(std::filesystem::path root) : root_(std::move(root)) {}
  std::optional<std::filesystem::path> data_dir() override;
  std::filesystem::path result_pages_dir() override { return root_ / "runtime" / "Velorin"; }
  std::filesystem::path executable() override { return root_ / "bin" / "velorin"; }
  void set_data_dir_unavailable(bool unavailable);

 private:
  std::filesystem::path root_;
  std::mutex mutex_;
  bool unavailable_ = false;
};

// Bytes 0, 1, 2, ... unless given others.
class FakeRandom final : public Random {
 public:
  void fill(uint8_t* out, size_t n) override;
  void queue(std::vector<uint8_t> bytes);

 private:
  std::mutex mutex_;
  std::deque<uint8_t> queued_;
  uint8_t next_ = 0;
};

}  // namespace velorin::fake
