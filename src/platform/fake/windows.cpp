#include "platform/fake/windows.h"

#include <cmath>

#include "platform/fake/thread_check.h"
#include "platform/geometry.h"

namespace velorin::fake {
namespace {
Unexpected<std::string> missing(const std::string& label) {
  return fail("no window labelled " + label);
}
}  // namespace

FakeWindow* FakeWindowHost::find(const std::string& label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : &it->second;
}

const FakeWindow* FakeWindowHost::find(const std::string& label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : &it->second;
}

Status<> FakeWindowHost::create(const WindowSpec& spec) {
  require_main_thread(loop_, "WindowHost::create");
  std::lock_guard lock(mutex_);
  log_.add("windows.create " + spec.label);
  if (failing_.count(spec.label)) return fail("window creation failed");
  if (windows_.count(spec.label)) return fail("a window labelled " + spec.label + " exists");
  FakeWindow w;
  w.spec = spec;
  w.visible = spec.visible;
  w.focused = spec.visible;
  w.on_top = spec.always_on_top;
  w.width = spec.width;
  w.height = spec.height;
  w.native = next_native_++;
  w.icon = default_icon_;
  windows_.emplace(spec.label, std::move(w));
  return ok();
}

bool FakeWindowHost::exists(const std::string& label) const {
  require_main_thread(loop_, "WindowHost::exists");
  std::lock_guard lock(mutex_);
  return find(label) != nullptr;
}

#define FAKE_WINDOW_OP(name, body)                          \
  Status<> FakeWindowHost::name(const std::string& label) { \
    require_main_thread(loop_, "WindowHost::" #name);       \
    std::lock_guard lock(mutex_);                           \
    log_.add("windows." #name " " + label);                 \
    FakeWindow* w = find(label);                            \
    if (!w) return missing(label);                          \
    body;                                                   \
    return ok();                                            \
  }

FAKE_WINDOW_OP(show, w->visible = true)
FAKE_WINDOW_OP(hide, w->visible = false; w->focused = false)
FAKE_WINDOW_OP(focus, w->focused = true)
FAKE_WINDOW_OP(unminimize, w->minimized = false)
#undef FAKE_WINDOW_OP

Status<> FakeWindowHost::destroy(const std::string& label) {
  require_main_thread(loop_, "WindowHost::destroy");
  std::function<void(const std::string&, WindowEvent&)> handler;
  {
    std::lock_guard lock(mutex_);
    log_.add("windows.destroy " + label);
    if (!windows_.erase(label)) return missing(label);
    handler = event_handler_;
  }
  WindowEvent event{WindowEventKind::Destroyed};
  if (handler) handler(label, event);
  return ok();
}

Result<bool> FakeWindowHost::is_visible(const std::string& label) const {
  require_main_thread(loop_, "WindowHost::is_visible");
  std::lock_guard lock(mutex_);
  const FakeWindow* w = find(label);
  if (!w) return missing(label);
  return w->visible;
}

Result<Size> FakeWindowHost::inner_size(const std::string& label) const {
  require_main_thread(loop_, "WindowHost::inner_size");
  std::lock_guard lock(mutex_);
  const FakeWindow* w = find(label);
  if (!w) return missing(label);
  return Size{static_cast<int32_t>(std::lround(w->width * w->scale)),
              static_cast<int32_t>(std::lround(w->height * w->scale))};
}

Result<Size> FakeWindowHost::outer_size(const std::string& label) const {
  require_main_thread(loop_, "WindowHost::outer_size");
  return inner_size(label);  // undecorated: outer and inner agree
}

Result<Position> FakeWindowHost::outer_position(const std::string& label) const {
  require_main_thread(loop_, "WindowHost::outer_position");
  std::lock_guard lock(mutex_);
  const FakeWindow* w = find(label);
  if (!w) return missing(label);
  return w->position;
}

Result<double> FakeWindowHost::scale_factor(const std::string& label) const {
  require_main_thread(loop_, "WindowHost::scale_factor");
  std::lock_guard lock(mutex_);
  const FakeWindow* w = find(label);
  if (!w) return missing(label);
  return w->scale;
}

Result<double> FakeWindowHost::page_zoom(const std::string& label) const {
  require_main_thread(loop_, "WindowHost::page_zoom");
  std::lock_guard lock(mutex_);
  (void)label;  // one font resolution for the whole desktop, windows made or not
  if (!page_zoom_) return fail("no page zoom");
  return *page_zoom_;
}

Status<> FakeWindowHost::set_inner_size(const std::string& label, double width, double height) {
  require_main_thread(loop_, "WindowHost::set_inner_size");
  std::lock_guard lock(mutex_);
  log_.add("windows.set_inner_size " + label);
  FakeWindow* w = find(label);
  if (!w) return missing(label);
  w->width = std::max(width, w->spec.min_width.value_or(0));
  w->height = std::max(height, w->spec.min_height.value_or(0));
  return ok();
}

Status<> FakeWindowHost::set_outer_position(const std::string& label, Position pos) {
  require_main_thread(loop_, "WindowHost::set_outer_position");
  std::lock_guard lock(mutex_);
  log_.add("windows.set_outer_position " + label);
  FakeWindow* w = find(label);
  if (!w) return missing(label);
  w->position = pos;
  return ok();
}

Status<> FakeWindowHost::center(const std::string& label) {
  require_main_thread(loop_, "WindowHost::center");
  std::lock_guard lock(mutex_);
  log_.add("windows.center " + label);
  FakeWindow* w = find(label);
  if (!w) return missing(label);
  ++w->centered;
  // Without monitors the shell still centres it, somewhere this fake does not know.
  if (!monitors_ || monitors_->empty()) return ok();
  const std::optional<Monitor> on =
      monitor_at(Point{double(w->position.x), double(w->position.y)}, *monitors_);
  const Rect area = on ? on->work_area : monitors_->front().work_area;
  const int64_t width = saturate_to_int32(std::round(w->width * w->scale));
  const int64_t height = saturate_to_int32(std::round(w->height * w->scale));
  w->position = {saturate_to_int32(int64_t{area.x} + (int64_t{area.width} - width) / 2),
                 saturate_to_int32(int64_t{area.y} + (int64_t{area.height} - height) / 2)};
  return ok();
}

Status<> FakeWindowHost::set_always_on_top(const std::string& label, bool on_top) {
  require_main_thread(loop_, "WindowHost::set_always_on_top");
  std::lock_guard lock(mutex_);
  FakeWindow* w = find(label);
  if (!w) return missing(label);
  w->on_top = on_top;
  return ok();
}

Result<NativeWindow> FakeWindowHost::native_handle(const std::string& label) const {
  require_main_thread(loop_, "WindowHost::native_handle");
  std::lock_guard lock(mutex_);
  const FakeWindow* w = find(label);
  if (!w) return missing(label);
  return w->native;
}

Result<std::vector<Monitor>> FakeWindowHost::monitors() const {
  require_main_thread(loop_, "WindowHost::monitors");
  std::lock_guard lock(mutex_);
  if (!monitors_) return fail("monitors unavailable");
  return *monitors_;
}

Result<Point> FakeWindowHost::pointer() const {
  require_main_thread(loop_, "WindowHost::pointer");
  std::lock_guard lock(mutex_);
  if (!pointer_) return fail("pointer unavailable");
  return *pointer_;
}

Status<> FakeWindowHost::emit(const std::string& label, const std::string& event,
                              const ordered_json& payload) {
  require_main_thread(loop_, "WindowHost::emit");
  std::lock_guard lock(mutex_);
  log_.add("windows.emit " + label + " " + event);
  FakeWindow* w = find(label);
  if (!w) return missing(label);
  w->events.emplace_back(event, payload);
  return ok();
}

void FakeWindowHost::emit_all(const std::string& event, const ordered_json& payload) {
  require_main_thread(loop_, "WindowHost::emit_all");
  std::lock_guard lock(mutex_);
  log_.add("windows.emit_all " + event);
  for (auto& [label, w] : windows_) w.events.emplace_back(event, payload);
}

void FakeWindowHost::set_event_handler(std::function<void(const std::string&, WindowEvent&)> h) {
  std::lock_guard lock(mutex_);
  event_handler_ = std::move(h);
}

void FakeWindowHost::set_command_handler(std::function<void(CommandCall)> h) {
  std::lock_guard lock(mutex_);
  command_handler_ = std::move(h);
}

void FakeWindowHost::set_request_handler(std::function<AppResponse(const AppRequest&)> h) {
  std::lock_guard lock(mutex_);
  request_handler_ = std::move(h);
}

void FakeWindowHost::set_builtin_guard(BuiltinGuard guard) {
  std::lock_guard lock(mutex_);
  builtin_guard_ = std::move(guard);
}

void FakeWindowHost::set_default_icon(const std::optional<RgbaImage>& icon) {
  std::lock_guard lock(mutex_);
  default_icon_ = icon;
}

Status<> FakeWindowHost::call_builtin(const std::string& label, const std::string& origin,
                                      const std::string& command) const {
  BuiltinGuard guard;
  {
    std::lock_guard lock(mutex_);
    guard = builtin_guard_;
  }
  if (!guard) return fail(not_allowed_by_acl(command));
  return guard(label, origin, command);
}

std::optional<FakeWindow> FakeWindowHost::window(const std::string& label) const {
  std::lock_guard lock(mutex_);
  const FakeWindow* w = find(label);
  if (!w) return std::nullopt;
  return *w;
}

std::vector<std::pair<std::string, ordered_json>> FakeWindowHost::events_of(
    const std::string& label) const {
  std::lock_guard lock(mutex_);
  const FakeWindow* w = find(label);
  return w ? w->events : std::vector<std::pair<std::string, ordered_json>>{};
}

void FakeWindowHost::set_monitors(std::optional<std::vector<Monitor>> monitors) {
  std::lock_guard lock(mutex_);
  monitors_ = std::move(monitors);
}

void FakeWindowHost::set_pointer(std::optional<Point> pointer) {
  std::lock_guard lock(mutex_);
  pointer_ = pointer;
}

void FakeWindowHost::set_page_zoom(std::optional<double> zoom) {
  std::lock_guard lock(mutex_);
  page_zoom_ = zoom;
}

void FakeWindowHost::fail_create(const std::string& label, bool fail_it) {
  std::lock_guard lock(mutex_);
  if (fail_it)
    failing_.insert(label);
  else
    failing_.erase(label);
}

void FakeWindowHost::request_close(const std::string& label) {
  require_main_thread(loop_, "WindowHost::request_close");
  std::function<void(const std::string&, WindowEvent&)> handler;
  {
    std::lock_guard lock(mutex_);
    if (!find(label)) return;
    handler = event_handler_;
  }
  WindowEvent event{WindowEventKind::CloseRequested};
  if (handler) handler(label, event);
  if (!event.prevent_close) (void)destroy(label);
}

std::function<void(CommandCall)> FakeWindowHost::command_handler() const {
  std::lock_guard lock(mutex_);
  return command_handler_;
}

std::function<AppResponse(const AppRequest&)> FakeWindowHost::request_handler() const {
  std::lock_guard lock(mutex_);
  return request_handler_;
}

}  // namespace velorin::fake
