/*
 * Keeps windows, monitors and page events in memory behind three classes that work together. The
 * window control holds one record per label, and the page channel writes emitted events into those
 * same records under the window control's lock. Window events go the other way: the control passes
 * them to the channel, which runs the registered handler. The desktop supplies the monitors for
 * centring and relays page zoom changes to its listener. Registered handlers are copied out and
 * run with no lock held, so they can call back in.
 */
#include "platform/fake/windows.h"

#include <cmath>

#include "platform/geometry.h"

namespace velorin::fake {
namespace {

// Puts `label` in `labels` or takes it out.
void mark(std::set<std::string>& labels, const std::string& label, bool in) {
  // Both branches can be repeated: inserting a label twice or erasing an absent one changes
  // nothing.
  if (in)
    labels.insert(label);
  else
    labels.erase(label);
}

}  // namespace

Unexpected<std::string> FakeWindowControl::missing(const std::string& label) {
  return fail("no window labelled " + label);
}

// Logical size times scale, with halves rounded away from zero: a width of 801 at scale 1.5 is
// 1201.5 and gives 1202.
Size FakeWindowControl::physical_size(const FakeWindow& w) {
  return Size{static_cast<int32_t>(std::lround(w.width * w.scale)),
              static_cast<int32_t>(std::lround(w.height * w.scale))};
}

FakeWindow* FakeWindowControl::find(const std::string& label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : &it->second;
}

const FakeWindow* FakeWindowControl::find(const std::string& label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : &it->second;
}

Status<> FakeWindowControl::create(const WindowSpec& spec) {
  require_main_thread(loop_, "WindowControl::create");
  std::lock_guard lock(mutex_);
  // Logged before the checks, so refused attempts show in the log as well.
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
  // Taken only once the checks have passed, so a refused creation uses up no handle.
  w.native = next_native_++;
  // A copy: a later set_default_icon reaches only windows created after it.
  w.icon = default_icon_;
  windows_.emplace(spec.label, std::move(w));
  return ok();
}

bool FakeWindowControl::exists(const std::string& label) const {
  require_main_thread(loop_, "WindowControl::exists");
  std::lock_guard lock(mutex_);
  return find(label) != nullptr;
}

Status<> FakeWindowControl::destroy(const std::string& label) {
  require_main_thread(loop_, "WindowControl::destroy");
  {
    std::lock_guard lock(mutex_);
    log_.add("windows.destroy " + label);
    if (!windows_.erase(label)) return missing(label);
  }
  // Sent after the lock is released and the window erased, so a handler that asks about the label
  // finds it gone. An unknown label returned earlier and sends no event.
  WindowEvent event{WindowEventKind::Destroyed};
  tell(label, event);
  return ok();
}

Result<Size> FakeWindowControl::inner_size(const std::string& label) const {
  require_main_thread(loop_, "WindowControl::inner_size");
  {
    // This lock must end before read() takes the same mutex, which does not nest. The scripted
    // failure is checked first and so holds even for a label without a window.
    std::lock_guard lock(mutex_);
    if (unreadable_sizes_.count(label)) return fail("the inner size cannot be read");
  }
  return read("inner_size", label, physical_size);
}

Result<double> FakeWindowControl::page_zoom(const std::string& label) const {
  require_main_thread(loop_, "WindowControl::page_zoom");
  std::lock_guard lock(mutex_);
  (void)label;  // one font resolution for the whole desktop, windows made or not
  if (!page_zoom_) return fail("no page zoom");
  return *page_zoom_;
}

// Called by center() with the window lock held; current_monitors() then takes the desktop's own
// lock. The desktop does not call into the windows while holding its lock, so the order stays one
// way.
void FakeWindowControl::place_centred(FakeWindow& w) const {
  ++w.centered;
  // Without monitors the shell still centres it, somewhere this fake does not know.
  const std::optional<std::vector<Monitor>> monitors = desktop_.current_monitors();
  if (!monitors || monitors->empty()) return;
  const std::optional<Monitor> on =
      monitor_at(Point{double(w.position.x), double(w.position.y)}, *monitors);
  const Rect area = on ? on->work_area : monitors->front().work_area;
  // Held in 64 bits so that the sums below cannot overflow before they are clamped. With a work
  // area of 1920 by 1040 at the origin, an 800 by 600 window at scale 1 lands at (1920 - 800) / 2
  // = 560 and (1040 - 600) / 2 = 220. A window larger than the area gets a position before its
  // edge.
  const int64_t width = saturate_to_int32(std::round(w.width * w.scale));
  const int64_t height = saturate_to_int32(std::round(w.height * w.scale));
  w.position = {saturate_to_int32(int64_t{area.x} + (int64_t{area.width} - width) / 2),
                saturate_to_int32(int64_t{area.y} + (int64_t{area.height} - height) / 2)};
}

void FakeWindowControl::set_default_icon(const std::optional<RgbaImage>& icon) {
  std::lock_guard lock(mutex_);
  default_icon_ = icon;
}

bool FakeWindowControl::see_through(const std::string& label) const {
  require_main_thread(loop_, "WindowControl::see_through");
  std::lock_guard lock(mutex_);
  const FakeWindow* w = find(label);
  // False for a missing window, and for one whose page changes its clear parts while frames are
  // laid over each other; either condition alone leaves it see-through.
  return w != nullptr && !(w->spec.changes_clear_parts && frames_laid_over_);
}

std::optional<FakeWindow> FakeWindowControl::window(const std::string& label) const {
  std::lock_guard lock(mutex_);
  const FakeWindow* w = find(label);
  if (!w) return std::nullopt;
  return *w;
}

void FakeWindowControl::set_page_zoom(std::optional<double> zoom) {
  std::lock_guard lock(mutex_);
  page_zoom_ = zoom;
}

std::optional<PointerDrag> FakeWindowControl::last_drag(const std::string& label) const {
  require_main_thread(loop_, "WindowControl::last_drag");
  std::lock_guard lock(mutex_);
  const FakeWindow* w = find(label);
  // Nothing is returned both for a missing window and for one without a drag.
  return w ? w->drag : std::nullopt;
}

void FakeWindowControl::set_last_drag(const std::string& label, std::optional<PointerDrag> drag) {
  std::lock_guard lock(mutex_);
  if (FakeWindow* w = find(label)) w->drag = drag;
}

void FakeWindowControl::set_frames_laid_over(bool laid_over) {
  std::lock_guard lock(mutex_);
  frames_laid_over_ = laid_over;
}

void FakeWindowControl::change_page_zoom(double zoom) {
  double before = 1.0;
  {
    std::lock_guard lock(mutex_);
    // An unreadable zoom counts as 1.0 here. Going from 1.0 to 1.5 tells the listener 1.5, and
    // going on from 1.5 to 3.0 tells it 2.0.
    before = page_zoom_.value_or(1.0);
    page_zoom_ = zoom;
  }
  // The new zoom is already stored and the lock released, so a listener that reads page_zoom()
  // gets the new value.
  desktop_.tell_page_zoom_changed(zoom / before);
}

void FakeWindowControl::fail_create(const std::string& label, bool fail_it) {
  std::lock_guard lock(mutex_);
  mark(failing_, label, fail_it);
}

void FakeWindowControl::fail_inner_size(const std::string& label, bool fail_it) {
  std::lock_guard lock(mutex_);
  mark(unreadable_sizes_, label, fail_it);
}

void FakeWindowControl::request_close(const std::string& label) {
  require_main_thread(loop_, "WindowControl::request_close");
  {
    std::lock_guard lock(mutex_);
    if (!find(label)) return;
  }
  WindowEvent event{WindowEventKind::CloseRequested};
  // The handler gets the event by reference, and its answer is read back from prevent_close. If it
  // destroyed the window itself, the destroy() below finds nothing and its failure is dropped.
  tell(label, event);
  if (!event.prevent_close) (void)destroy(label);
}

void FakeWindowControl::tell(const std::string& label, WindowEvent& event) {
  if (pages_) pages_->window_event(label, event);
}

// --- the desktop ---

Result<std::vector<Monitor>> FakeDesktopQueries::monitors() const {
  require_main_thread(loop_, "DesktopQueries::monitors");
  std::lock_guard lock(mutex_);
  if (!monitors_) return fail("monitors unavailable");
  return *monitors_;
}

Result<Point> FakeDesktopQueries::pointer() const {
  require_main_thread(loop_, "DesktopQueries::pointer");
  std::lock_guard lock(mutex_);
  if (!pointer_) return fail("pointer unavailable");
  return *pointer_;
}

void FakeDesktopQueries::set_monitors(std::optional<std::vector<Monitor>> monitors) {
  std::lock_guard lock(mutex_);
  monitors_ = std::move(monitors);
}

void FakeDesktopQueries::set_pointer(std::optional<Point> pointer) {
  std::lock_guard lock(mutex_);
  pointer_ = pointer;
}

std::optional<std::vector<Monitor>> FakeDesktopQueries::current_monitors() const {
  std::lock_guard lock(mutex_);
  return monitors_;
}

void FakeDesktopQueries::set_page_zoom_listener(std::function<void(double factor)> listener) {
  std::lock_guard lock(mutex_);
  page_zoom_listener_ = std::move(listener);
}

void FakeDesktopQueries::tell_page_zoom_changed(double factor) const {
  require_main_thread(loop_, "the page zoom listener");
  std::function<void(double)> listener;
  {
    std::lock_guard lock(mutex_);
    listener = page_zoom_listener_;
  }
  // Outside the lock: the listener asks the desktop and the windows again.
  if (listener) listener(factor);
}

// --- the pages ---

FakePageChannel::FakePageChannel(const MainLoop& loop, PortLog& log, FakeWindowControl& windows)
    : loop_(loop), log_(log), windows_(windows) {
  // The windows keep this bare pointer and use it for each event they send, so the channel must
  // still be alive whenever one is sent.
  windows_.pages_ = this;
}

Status<> FakePageChannel::emit(const std::string& label, const std::string& event,
                               const ordered_json& payload) {
  require_main_thread(loop_, "PageChannel::emit");
  // The windows' mutex, not the channel's own: the events are stored in the window records and
  // disappear with them when a window is destroyed.
  std::lock_guard lock(windows_.mutex_);
  log_.add("windows.emit " + label + " " + event);
  FakeWindow* w = windows_.find(label);
  if (!w) return FakeWindowControl::missing(label);
  w->events.emplace_back(event, payload);
  return ok();
}

void FakePageChannel::emit_all(const std::string& event, const ordered_json& payload) {
  require_main_thread(loop_, "PageChannel::emit_all");
  std::lock_guard lock(windows_.mutex_);
  log_.add("windows.emit_all " + event);
  // Only windows that exist now receive the event; one created later starts with an empty list.
  for (auto& [label, w] : windows_.windows_) w.events.emplace_back(event, payload);
}

Status<> FakePageChannel::call_builtin(const std::string& label, const std::string& origin,
                                       const std::string& command) const {
  BuiltinGuard guard;
  {
    std::lock_guard lock(mutex_);
    // Copied under the lock and run outside it, so the guard may use this channel or be replaced
    // while it runs.
    guard = builtin_guard_;
  }
  if (!guard) return fail(not_allowed_by_acl(command));
  return guard(label, origin, command);
}

std::vector<std::pair<std::string, ordered_json>> FakePageChannel::events_of(
    const std::string& label) const {
  std::lock_guard lock(windows_.mutex_);
  const FakeWindow* w = windows_.find(label);
  return w ? w->events : std::vector<std::pair<std::string, ordered_json>>{};
}

std::function<void(CommandCall)> FakePageChannel::command_handler() const {
  std::lock_guard lock(mutex_);
  return command_handler_;
}

std::function<AppResponse(const AppRequest&)> FakePageChannel::request_handler() const {
  std::lock_guard lock(mutex_);
  return request_handler_;
}

void FakePageChannel::window_event(const std::string& label, WindowEvent& event) const {
  std::function<void(const std::string&, WindowEvent&)> handler;
  {
    std::lock_guard lock(mutex_);
    handler = event_handler_;
  }
  // The same event object goes through to the handler, which is how a change to it gets back to
  // request_close(). Without a handler it stays as it was, and the close goes ahead.
  if (handler) handler(label, event);
}

}  // namespace velorin::fake
