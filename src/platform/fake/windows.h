#pragma once
// In-memory windows that remember what was done to them.
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "platform/fake/port_log.h"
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
  std::optional<RgbaImage> icon;  // the host's default icon when it was created
  std::vector<std::pair<std::string, ordered_json>> events;  // emitted to its page
};

class FakeWindowHost final : public WindowHost {
 public:
  FakeWindowHost(const MainLoop& loop, PortLog& log) : loop_(loop), log_(log) {}

  Status<> create(const WindowSpec& spec) override;
  bool exists(const std::string& label) const override;
  Status<> show(const std::string& label) override;
  Status<> hide(const std::string& label) override;
  Status<> focus(const std::string& label) override;
  Status<> unminimize(const std::string& label) override;
  Status<> destroy(const std::string& label) override;
  Result<bool> is_visible(const std::string& label) const override;
  Result<Size> outer_size(const std::string& label) const override;
  Result<Size> inner_size(const std::string& label) const override;
  Result<Position> outer_position(const std::string& label) const override;
  Result<double> scale_factor(const std::string& label) const override;
  Result<double> page_zoom(const std::string& label) const override;
  Status<> set_inner_size(const std::string& label, double width, double height) override;
  Status<> set_outer_position(const std::string& label, Position pos) override;
  Status<> center(const std::string& label) override;
  Status<> set_always_on_top(const std::string& label, bool on_top) override;
  Result<NativeWindow> native_handle(const std::string& label) const override;
  Result<std::vector<Monitor>> monitors() const override;
  Result<Point> pointer() const override;
  Status<> emit(const std::string& label, const std::string& event,
                const ordered_json& payload) override;
  void emit_all(const std::string& event, const ordered_json& payload) override;
  void set_event_handler(std::function<void(const std::string&, WindowEvent&)> h) override;
  void set_command_handler(std::function<void(CommandCall)> h) override;
  void set_request_handler(std::function<AppResponse(const AppRequest&)> h) override;
  void set_builtin_guard(BuiltinGuard guard) override;
  void set_default_icon(const std::optional<RgbaImage>& icon) override;

  // --- scripting and inspection, any thread ---
  std::optional<FakeWindow> window(const std::string& label) const;
  std::vector<std::pair<std::string, ordered_json>> events_of(const std::string& label) const;
  void set_monitors(std::optional<std::vector<Monitor>> monitors);  // nullopt: the query fails
  void set_pointer(std::optional<Point> pointer);                   // nullopt: the query fails
  // The page zoom of every page, made or to be made (1.5 as a font resolution of 144 dpi gives
  // it); nullopt: the query fails.
  void set_page_zoom(std::optional<double> zoom);
  void fail_create(const std::string& label, bool fail = true);
  // Simulates the user closing the window: runs the event handler, destroys unless prevented.
  void request_close(const std::string& label);
  // Delivers a command from the page of `label`; returns the reply once it was given.
  std::function<void(CommandCall)> command_handler() const;
  std::function<AppResponse(const AppRequest&)> request_handler() const;
  // Simulates a page of `label` on `origin` calling a built-in command: the guard's verdict, or
  // the refusal the real shell gives when no guard is set.
  Status<> call_builtin(const std::string& label, const std::string& origin,
                        const std::string& command) const;

 private:
  FakeWindow* find(const std::string& label);
  const FakeWindow* find(const std::string& label) const;
  const MainLoop& loop_;
  PortLog& log_;
  mutable std::mutex mutex_;
  std::map<std::string, FakeWindow> windows_;
  std::set<std::string> failing_;
  std::optional<std::vector<Monitor>> monitors_ =
      std::vector<Monitor>{{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0}};
  std::optional<Point> pointer_ = Point{400, 300};
  std::optional<double> page_zoom_ = 1.0;
  NativeWindow next_native_ = 0x1000;
  std::function<void(const std::string&, WindowEvent&)> event_handler_;
  std::function<void(CommandCall)> command_handler_;
  std::function<AppResponse(const AppRequest&)> request_handler_;
  BuiltinGuard builtin_guard_;
  std::optional<RgbaImage> default_icon_;
};

}  // namespace velorin::fake
