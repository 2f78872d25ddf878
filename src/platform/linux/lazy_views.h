#pragma once
// The ports of the web views, standing in for them until the first one is needed: the module
// is loaded then, on the main thread, and every call goes on to the real view from there.
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "platform/linux/views.h"

namespace velorin::linux_desktop {

class ViewsLoader {
 public:
  explicit ViewsLoader(MainLoop& main_loop) : main_loop_(main_loop) {}
  ViewsLoader(const ViewsLoader&) = delete;
  ViewsLoader& operator=(const ViewsLoader&) = delete;

  // Main thread: the views, loaded by this call when they were not; null when they could not
  // be, which is tried once (error() says why).
  LinuxViews* get();
  // Main thread: whether the views exist already, without loading them.
  bool loaded() const { return views_ != nullptr; }
  const std::string& error() const { return error_; }
  // Called once, right after the views are made and before get() returns them.
  void set_on_loaded(std::function<void(LinuxViews&)> fn) { on_loaded_ = std::move(fn); }

 private:
  MainLoop& main_loop_;
  std::unique_ptr<LinuxViews> views_;
  bool tried_ = false;
  std::string error_;
  std::function<void(LinuxViews&)> on_loaded_;
};

// The windows' ports: keeps the handlers and the icon given before the load and hands them on;
// every other call goes on to the real host, loading it on the main thread.
class LazyWindowHost final : public ViewHost {
 public:
  LazyWindowHost(MainLoop& main_loop, ViewsLoader& loader);

  // --- WindowControl ---
  Status<> create(const WindowSpec& spec) override { return forward(&WindowControl::create, spec); }
  // Before the views are loaded no window can exist: asking loads nothing.
  bool exists(const std::string& label) const override;
  Status<> show(const std::string& label) override { return forward(&WindowControl::show, label); }
  Status<> hide(const std::string& label) override { return forward(&WindowControl::hide, label); }
  Status<> focus(const std::string& label) override {
    return forward(&WindowControl::focus, label);
  }
  Status<> unminimize(const std::string& label) override {
    return forward(&WindowControl::unminimize, label);
  }
  Status<> destroy(const std::string& label) override {
    return forward(&WindowControl::destroy, label);
  }
  Result<bool> is_visible(const std::string& label) const override {
    return forward(&WindowControl::is_visible, label);
  }
  Result<Size> outer_size(const std::string& label) const override {
    return forward(&WindowControl::outer_size, label);
  }
  Result<Size> inner_size(const std::string& label) const override {
    return forward(&WindowControl::inner_size, label);
  }
  Result<Position> outer_position(const std::string& label) const override {
    return forward(&WindowControl::outer_position, label);
  }
  Result<double> scale_factor(const std::string& label) const override {
    return forward(&WindowControl::scale_factor, label);
  }
  Result<double> page_zoom(const std::string& label) const override {
    return forward(&WindowControl::page_zoom, label);
  }
  bool see_through(const std::string& label) const override {
    const ViewHost* real = host();
    return real && static_cast<const WindowControl&>(*real).see_through(label);
  }
  std::optional<PointerDrag> last_drag(const std::string& label) const override {
    const ViewHost* real = host();
    return real ? static_cast<const WindowControl&>(*real).last_drag(label) : std::nullopt;
  }
  Status<> set_inner_size(const std::string& label, double width, double height) override {
    return forward(&WindowControl::set_inner_size, label, width, height);
  }
  Status<> set_min_inner_size(const std::string& label, double width, double height) override {
    return forward(&WindowControl::set_min_inner_size, label, width, height);
  }
  Status<> set_outer_position(const std::string& label, Position pos) override {
    return forward(&WindowControl::set_outer_position, label, pos);
  }
  Status<> center(const std::string& label) override {
    return forward(&WindowControl::center, label);
  }
  Status<> set_always_on_top(const std::string& label, bool on_top) override {
    return forward(&WindowControl::set_always_on_top, label, on_top);
  }
  Result<NativeWindow> native_handle(const std::string& label) const override {
    return forward(&WindowControl::native_handle, label);
  }
  void set_default_icon(const std::optional<RgbaImage>& icon) override;

  // --- PageChannel ---
  Status<> emit(const std::string& label, const std::string& event,
                const ordered_json& payload) override {
    return forward(&PageChannel::emit, label, event, payload);
  }
  // No window to reach before the views are loaded.
  void emit_all(const std::string& event, const ordered_json& payload) override;
  void set_event_handler(std::function<void(const std::string&, WindowEvent&)> h) override;
  void set_command_handler(std::function<void(CommandCall)> h) override;
  void set_request_handler(std::function<AppResponse(const AppRequest&)> h) override;
  void set_builtin_guard(BuiltinGuard guard) override;

  // --- DesktopQueries ---
  Result<std::vector<Monitor>> monitors() const override {
    return forward(&DesktopQueries::monitors);
  }
  Result<Point> pointer() const override { return forward(&DesktopQueries::pointer); }
  // GTK's own answer, which needs no views: start-up asks it before the description is built.
  int large_icon_size() const override;

 private:
  // The real host on the main thread, loaded if need be; null off it or when it cannot load.
  ViewHost* host() const;
  Unexpected<std::string> unavailable() const;
  // Calls `method` of the real host, or fails as unavailable() says.
  template <class Port, class R, class... Params, class... Args>
  R forward(R (Port::*method)(Params...), Args&&... args) {
    ViewHost* real = host();
    if (!real) return unavailable();
    return (static_cast<Port&>(*real).*method)(std::forward<Args>(args)...);
  }
  template <class Port, class R, class... Params, class... Args>
  R forward(R (Port::*method)(Params...) const, Args&&... args) const {
    ViewHost* real = host();
    if (!real) return unavailable();
    return (static_cast<const Port&>(*real).*method)(std::forward<Args>(args)...);
  }

  MainLoop& main_loop_;
  ViewsLoader& loader_;
  std::function<void(const std::string&, WindowEvent&)> event_handler_;
  std::function<void(CommandCall)> command_handler_;
  std::function<AppResponse(const AppRequest&)> request_handler_;
  BuiltinGuard builtin_guard_;
  std::optional<RgbaImage> default_icon_;
};

class LazyReadability final : public Readability {
 public:
  LazyReadability(MainLoop& main_loop, ViewsLoader& loader)
      : main_loop_(main_loop), loader_(loader) {}
  std::optional<Article> extract(std::string html, std::string url) override;

 private:
  MainLoop& main_loop_;
  ViewsLoader& loader_;
};

class LazyTranscriptWindows final : public TranscriptWindows {
 public:
  LazyTranscriptWindows(MainLoop& main_loop, ViewsLoader& loader)
      : main_loop_(main_loop), loader_(loader) {}
  Status<> create(TranscriptWindowSpec spec) override;
  Status<> destroy(const std::string& label) override;

 private:
  MainLoop& main_loop_;
  ViewsLoader& loader_;
};

}  // namespace velorin::linux_desktop
