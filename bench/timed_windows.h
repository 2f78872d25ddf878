#pragma once
// The real window host with the result window's events timed as the host carried them out;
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

class TimedWindowHost final : public WindowHost {
 public:
  TimedWindowHost(WindowHost& inner, ResultEvents& events) : inner_(inner), events_(events) {}

  Status<> create(const WindowSpec& spec) override { return inner_.create(spec); }
  bool exists(const std::string& label) const override { return inner_.exists(label); }
  Status<> show(const std::string& label) override { return inner_.show(label); }
  Status<> hide(const std::string& label) override { return inner_.hide(label); }
  Status<> focus(const std::string& label) override { return inner_.focus(label); }
  Status<> unminimize(const std::string& label) override { return inner_.unminimize(label); }
  Status<> destroy(const std::string& label) override { return inner_.destroy(label); }
  Result<bool> is_visible(const std::string& label) const override {
    return inner_.is_visible(label);
  }
  Result<Size> outer_size(const std::string& label) const override {
    return inner_.outer_size(label);
  }
  Result<Size> inner_size(const std::string& label) const override {
    return inner_.inner_size(label);
  }
  Result<Position> outer_position(const std::string& label) const override {
    return inner_.outer_position(label);
  }
  Result<double> scale_factor(const std::string& label) const override {
    return inner_.scale_factor(label);
  }
  Result<double> page_zoom(const std::string& label) const override {
    return inner_.page_zoom(label);
  }
  Status<> set_inner_size(const std::string& label, double width, double height) override {
    return inner_.set_inner_size(label, width, height);
  }
  Status<> set_outer_position(const std::string& label, Position pos) override {
    return inner_.set_outer_position(label, pos);
  }
  Status<> center(const std::string& label) override { return inner_.center(label); }
  Status<> set_always_on_top(const std::string& label, bool on_top) override {
    return inner_.set_always_on_top(label, on_top);
  }
  Result<NativeWindow> native_handle(const std::string& label) const override {
    return inner_.native_handle(label);
  }
  Result<std::vector<Monitor>> monitors() const override { return inner_.monitors(); }
  Result<Point> pointer() const override { return inner_.pointer(); }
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
  void set_default_icon(const std::optional<RgbaImage>& icon) override {
    inner_.set_default_icon(icon);
  }
  int large_icon_size() const override { return inner_.large_icon_size(); }

 private:
  WindowHost& inner_;
  ResultEvents& events_;
};

}  // namespace velorin::bench
