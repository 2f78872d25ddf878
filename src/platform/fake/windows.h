#pragma once
// In-memory windows that remember what was done to them.
#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "platform/fake/port_log.h"
#include "platform/fake/thread_check.h"
#include "platform/main_loop.h"
#include "platform/windows.h"

namespace velorin::fake {

struct FakeWindow {
  WindowSpec spec;
  bool visible = false;
  bool focused = false;
  bool minimized = false;
  bool on_top = false;
  Position position;
  int centered = 0;  // how often the shell was asked to centre it
  double width = 0;  // logical inner size
  double height = 0;
  double scale = 1.0;
  NativeWindow native = 0;
  std::optional<RgbaImage> icon;    // the host's default icon when it was created
  std::optional<PointerDrag> drag;  // the last drag over its page, as the pointer's events put it
  std::vector<std::pair<std::string, ordered_json>> events;  // emitted to its page
};

class FakePageChannel;

// Monitors and the pointer as a test sets them.
class FakeDesktopQueries final : public DesktopQueries {
 public:
  explicit FakeDesktopQueries(const MainLoop& loop) : loop_(loop) {}
  Result<std::vector<Monitor>> monitors() const override;
  Result<Point> pointer() const override;
  void set_page_zoom_listener(std::function<void(double factor)> listener) override;

  // --- scripting and inspection, any thread ---
  void set_monitors(std::optional<std::vector<Monitor>> monitors);  // nullopt: the query fails
  void set_pointer(std::optional<Point> pointer);                   // nullopt: the query fails
  std::optional<std::vector<Monitor>> current_monitors() const;
  // On the main thread: the listener told that the font resolution changed the page zoom by
  // `factor` (see FakeWindowControl::change_page_zoom, which tells it so).
  void tell_page_zoom_changed(double factor) const;

 private:
  const MainLoop& loop_;
  mutable std::mutex mutex_;
  std::optional<std::vector<Monitor>> monitors_ =
      std::vector<Monitor>{{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0}};
  std::optional<Point> pointer_ = Point{400, 300};
  std::function<void(double)> page_zoom_listener_;
};

// The windows, centred on the desktop's monitors; their events go to the page channel.
class FakeWindowControl final : public WindowControl {
 public:
  FakeWindowControl(const MainLoop& loop, PortLog& log, const FakeDesktopQueries& desktop)
      : loop_(loop), log_(log), desktop_(desktop) {}

  Status<> create(const WindowSpec& spec) override;
  bool exists(const std::string& label) const override;
  Status<> show(const std::string& label) override {
    return change("show", label, [](FakeWindow& w) { w.visible = true; });
  }
  Status<> hide(const std::string& label) override {
    return change("hide", label, [](FakeWindow& w) { w.visible = w.focused = false; });
  }
  Status<> focus(const std::string& label) override {
    return change("focus", label, [](FakeWindow& w) { w.focused = true; });
  }
  Status<> unminimize(const std::string& label) override {
    return change("unminimize", label, [](FakeWindow& w) { w.minimized = false; });
  }
  Status<> destroy(const std::string& label) override;
  Result<bool> is_visible(const std::string& label) const override {
    return read("is_visible", label, [](const FakeWindow& w) { return w.visible; });
  }
  // Undecorated: outer and inner agree.
  Result<Size> outer_size(const std::string& label) const override {
    return read("outer_size", label, physical_size);
  }
  Result<Size> inner_size(const std::string& label) const override;
  Result<Position> outer_position(const std::string& label) const override {
    return read("outer_position", label, [](const FakeWindow& w) { return w.position; });
  }
  Result<double> scale_factor(const std::string& label) const override {
    return read("scale_factor", label, [](const FakeWindow& w) { return w.scale; });
  }
  Result<double> page_zoom(const std::string& label) const override;
  Status<> set_inner_size(const std::string& label, double width, double height) override {
    return change("set_inner_size", label, [&](FakeWindow& w) {
      w.width = std::max(width, w.spec.min_width.value_or(0));
      w.height = std::max(height, w.spec.min_height.value_or(0));
    });
  }
  Status<> set_min_inner_size(const std::string& label, double width, double height) override {
    return change("set_min_inner_size", label, [&](FakeWindow& w) {
      if (!w.spec.resizable) return;
      w.spec.min_width = width;
      w.spec.min_height = height;
      // As a real window, shown or hidden, it is never smaller than its minimum.
      w.width = std::max(w.width, width);
      w.height = std::max(w.height, height);
    });
  }
  Status<> set_outer_position(const std::string& label, Position pos) override {
    return change("set_outer_position", label, [&](FakeWindow& w) { w.position = pos; });
  }
  Status<> center(const std::string& label) override {
    return change("center", label, [this](FakeWindow& w) { place_centred(w); });
  }
  Status<> set_always_on_top(const std::string& label, bool on_top) override {
    return change(
        "set_always_on_top", label, [&](FakeWindow& w) { w.on_top = on_top; }, Logged::No);
  }
  Result<NativeWindow> native_handle(const std::string& label) const override {
    return read("native_handle", label, [](const FakeWindow& w) { return w.native; });
  }
  void set_default_icon(const std::optional<RgbaImage>& icon) override;
  bool see_through(const std::string& label) const override;
  std::optional<PointerDrag> last_drag(const std::string& label) const override;

  // --- scripting and inspection, any thread ---
  std::optional<FakeWindow> window(const std::string& label) const;
  // The page zoom of every page, made or to be made (1.5 as a font resolution of 144 dpi gives
  // it); nullopt: the query fails.
  void set_page_zoom(std::optional<double> zoom);
  // The views render as an engine that lays each frame over the last one: a window whose page
  // changes its clear parts is not see-through.
  void set_frames_laid_over(bool laid_over);
  // The user dragged over the window's page from `drag.pressed` to `drag.released`.
  void set_last_drag(const std::string& label, std::optional<PointerDrag> drag);
  // On the main thread: the desktop's font resolution changed while the program runs, so that
  // every page takes `zoom` from now on, and the desktop's page zoom listener is told the factor.
  void change_page_zoom(double zoom);
  void fail_create(const std::string& label, bool fail = true);
  // The window's inner size cannot be read while this holds.
  void fail_inner_size(const std::string& label, bool fail = true);
  // Simulates the user closing the window: runs the event handler, destroys unless prevented.
  void request_close(const std::string& label);

 private:
  friend class FakePageChannel;
  enum class Logged { Yes, No };
  static Unexpected<std::string> missing(const std::string& label);
  static Size physical_size(const FakeWindow& w);
  // On the main thread and under the lock: `fn` done to the window of `label`, written to the
  // port log unless told otherwise, or the failure of a missing window.
  template <class F>
  Status<> change(const char* call, const std::string& label, F&& fn, Logged logged = Logged::Yes) {
    require_main_thread(loop_, ("WindowControl::" + std::string(call)).c_str());
    std::lock_guard lock(mutex_);
    if (logged == Logged::Yes) log_.add("windows." + std::string(call) + " " + label);
    FakeWindow* w = find(label);
    if (!w) return missing(label);
    fn(*w);
    return ok();
  }
  // On the main thread and under the lock: what `fn` reads of the window of `label`.
  template <class F>
  auto read(const char* call, const std::string& label, F&& fn) const
      -> Result<decltype(fn(std::declval<const FakeWindow&>()))> {
    require_main_thread(loop_, ("WindowControl::" + std::string(call)).c_str());
    std::lock_guard lock(mutex_);
    const FakeWindow* w = find(label);
    if (!w) return missing(label);
    return fn(*w);
  }
  FakeWindow* find(const std::string& label);
  const FakeWindow* find(const std::string& label) const;
  // Centres the window on the work area of the monitor it is on, or of the first one.
  void place_centred(FakeWindow& w) const;
  void tell(const std::string& label, WindowEvent& event);
  const MainLoop& loop_;
  PortLog& log_;
  const FakeDesktopQueries& desktop_;
  FakePageChannel* pages_ = nullptr;  // set by the page channel made over these windows
  mutable std::mutex mutex_;
  std::map<std::string, FakeWindow> windows_;
  std::set<std::string> failing_;
  std::set<std::string> unreadable_sizes_;
  std::optional<double> page_zoom_ = 1.0;
  bool frames_laid_over_ = false;
  NativeWindow next_native_ = 0x1000;
  std::optional<RgbaImage> default_icon_;
};

// The pages of the fake windows: what was sent to each is kept with its window.
class FakePageChannel final : public PageChannel {
 public:
  FakePageChannel(const MainLoop& loop, PortLog& log, FakeWindowControl& windows);

  Status<> emit(const std::string& label, const std::string& event,
                const ordered_json& payload) override;
  void emit_all(const std::string& event, const ordered_json& payload) override;
  void set_event_handler(std::function<void(const std::string&, WindowEvent&)> h) override {
    store(event_handler_, std::move(h));
  }
  void set_command_handler(std::function<void(CommandCall)> h) override {
    store(command_handler_, std::move(h));
  }
  void set_request_handler(std::function<AppResponse(const AppRequest&)> h) override {
    store(request_handler_, std::move(h));
  }
  void set_builtin_guard(BuiltinGuard guard) override { store(builtin_guard_, std::move(guard)); }

  // --- scripting and inspection, any thread ---
  std::vector<std::pair<std::string, ordered_json>> events_of(const std::string& label) const;
  // Delivers a command from the page of `label`; returns the reply once it was given.
  std::function<void(CommandCall)> command_handler() const;
  std::function<AppResponse(const AppRequest&)> request_handler() const;
  // Simulates a page of `label` on `origin` calling a built-in command: the guard's verdict, or
  // the refusal the real shell gives when no guard is set.
  Status<> call_builtin(const std::string& label, const std::string& origin,
                        const std::string& command) const;
  // The shell's event about the window of `label`, given to the event handler.
  void window_event(const std::string& label, WindowEvent& event) const;

 private:
  template <class T>
  void store(T& slot, T value) {
    std::lock_guard lock(mutex_);
    slot = std::move(value);
  }
  const MainLoop& loop_;
  PortLog& log_;
  FakeWindowControl& windows_;
  mutable std::mutex mutex_;
  std::function<void(const std::string&, WindowEvent&)> event_handler_;
  std::function<void(CommandCall)> command_handler_;
  std::function<AppResponse(const AppRequest&)> request_handler_;
  BuiltinGuard builtin_guard_;
};

}  // namespace velorin::fake
