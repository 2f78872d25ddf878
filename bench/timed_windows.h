#pragma once
// The real page channel with the result window's events timed as the host carried them out;
// everything else passes through. Written on the main thread, read by a benchmark's driver.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include "base/json.h"
#include "platform/windows.h"
#include "x_session.h"  // Instant

namespace velorin::bench {

class ResultEvents {
 public:
  // `limit`: how long a wait may take before the step counts as failed.
  explicit ResultEvents(std::chrono::milliseconds limit) : limit_(limit) {}
  void reset() {
    std::lock_guard lock(mutex_);
    sources_.reset();
    first_text_.reset();
    end_.reset();
    end_wall_.reset();
  }
  void record(const std::string& event, const ordered_json& payload) {
    const Instant now = std::chrono::steady_clock::now();
    {
      std::lock_guard lock(mutex_);
      if (event == "run:sources" && !sources_) sources_ = now;
      if (event == "run:text" && !first_text_) first_text_ = now;
      if (event == "run:done" || event == "run:error") {
        end_ = event + " " + dump_compact(payload);
        end_wall_ = std::chrono::system_clock::now();
      }
    }
    changed_.notify_all();
  }
  std::optional<Instant> wait_first_text() {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit_, [&] { return first_text_.has_value(); });
    return first_text_;
  }
  // "run:done {...}" or "run:error {...}".
  std::optional<std::string> wait_end() {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit_, [&] { return end_.has_value(); });
    return end_;
  }
  std::optional<std::string> end() {
    std::lock_guard lock(mutex_);
    return end_;
  }
  std::optional<Instant> sources() {
    std::lock_guard lock(mutex_);
    return sources_;
  }
  // The wall-clock time of the run's last event, for comparing with a page's clock.
  std::optional<std::chrono::system_clock::time_point> end_wall() {
    std::lock_guard lock(mutex_);
    return end_wall_;
  }
  std::optional<Instant> first_text() {
    std::lock_guard lock(mutex_);
    return first_text_;
  }

 private:
  const std::chrono::milliseconds limit_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<Instant> sources_;
  std::optional<Instant> first_text_;
  std::optional<std::string> end_;
  std::optional<std::chrono::system_clock::time_point> end_wall_;
};

class TimedPageChannel final : public PageChannel {
 public:
  TimedPageChannel(PageChannel& inner, ResultEvents& events) : inner_(inner), events_(events) {}

  Status<> emit(const std::string& label, const std::string& event,
                const ordered_json& payload) override {
    Status<> sent = inner_.emit(label, event, payload);
    if (label == "result") events_.record(event, payload);
    return sent;
  }
  void emit_all(const std::string& event, const ordered_json& payload) override {
    inner_.emit_all(event, payload);
  }
  void set_event_handler(std::function<void(const std::string&, WindowEvent&)> h) override {
    inner_.set_event_handler(std::move(h));
  }
  void set_command_handler(std::function<void(CommandCall)> h) override {
    inner_.set_command_handler(std::move(h));
  }
  void set_request_handler(std::function<AppResponse(const AppRequest&)> h) override {
    inner_.set_request_handler(std::move(h));
  }
  void set_builtin_guard(BuiltinGuard guard) override {
    inner_.set_builtin_guard(std::move(guard));
  }

 private:
  PageChannel& inner_;
  ResultEvents& events_;
};

}  // namespace velorin::bench
