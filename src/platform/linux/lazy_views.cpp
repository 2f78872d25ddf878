#include "platform/linux/lazy_views.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <utility>

namespace velorin::linux_desktop {

LinuxViews* ViewsLoader::get() {
  if (views_ || tried_) return views_.get();
  tried_ = true;
  auto views = open_views(main_loop_);
  if (!views) {
    error_ = views.error();
    return nullptr;
  }
  views_ = std::move(*views);
  if (on_loaded_) on_loaded_(*views_);
  return views_.get();
}

LazyWindowHost::LazyWindowHost(MainLoop& main_loop, ViewsLoader& loader)
    : main_loop_(main_loop), loader_(loader) {
  loader_.set_on_loaded([this](LinuxViews& views) {
    WindowHost& real = *views.windows;
    if (event_handler_) real.set_event_handler(std::move(event_handler_));
    if (command_handler_) real.set_command_handler(std::move(command_handler_));
    if (request_handler_) real.set_request_handler(std::move(request_handler_));
    if (builtin_guard_) real.set_builtin_guard(std::move(builtin_guard_));
    if (default_icon_) real.set_default_icon(std::exchange(default_icon_, std::nullopt));
  });
}

WindowHost* LazyWindowHost::host() const {
  if (!main_loop_.on_main_thread()) return nullptr;
  LinuxViews* views = loader_.get();
  return views ? views->windows.get() : nullptr;
}

Unexpected<std::string> LazyWindowHost::unavailable() const {
  if (!main_loop_.on_main_thread()) return fail("window operation off the main thread");
  return fail("the web views could not be loaded: " + loader_.error());
}

template <class F>
auto LazyWindowHost::forward(F&& call) const -> decltype(call(std::declval<WindowHost&>())) {
  WindowHost* real = host();
  if (!real) return unavailable();
  return call(*real);
}

Status<> LazyWindowHost::create(const WindowSpec& spec) {
  return forward([&](WindowHost& h) { return h.create(spec); });
}

bool LazyWindowHost::exists(const std::string& label) const {
  // Before the views are loaded no window can exist: asking loads nothing.
  if (!main_loop_.on_main_thread() || !loader_.loaded()) return false;
  return host()->exists(label);
}

Status<> LazyWindowHost::show(const std::string& label) {
  return forward([&](WindowHost& h) { return h.show(label); });
}

Status<> LazyWindowHost::hide(const std::string& label) {
  return forward([&](WindowHost& h) { return h.hide(label); });
}

Status<> LazyWindowHost::focus(const std::string& label) {
  return forward([&](WindowHost& h) { return h.focus(label); });
}

Status<> LazyWindowHost::unminimize(const std::string& label) {
  return forward([&](WindowHost& h) { return h.unminimize(label); });
}

Status<> LazyWindowHost::destroy(const std::string& label) {
  return forward([&](WindowHost& h) { return h.destroy(label); });
}

Result<bool> LazyWindowHost::is_visible(const std::string& label) const {
  return forward([&](WindowHost& h) { return h.is_visible(label); });
}

Result<Size> LazyWindowHost::outer_size(const std::string& label) const {
  return forward([&](WindowHost& h) { return h.outer_size(label); });
}

Result<Size> LazyWindowHost::inner_size(const std::string& label) const {
  return forward([&](WindowHost& h) { return h.inner_size(label); });
}

Result<Position> LazyWindowHost::outer_position(const std::string& label) const {
  return forward([&](WindowHost& h) { return h.outer_position(label); });
}

Result<double> LazyWindowHost::scale_factor(const std::string& label) const {
  return forward([&](WindowHost& h) { return h.scale_factor(label); });
}

Result<double> LazyWindowHost::page_zoom(const std::string& label) const {
  return forward([&](WindowHost& h) { return h.page_zoom(label); });
}

Status<> LazyWindowHost::set_inner_size(const std::string& label, double width, double height) {
  return forward([&](WindowHost& h) { return h.set_inner_size(label, width, height); });
}

Status<> LazyWindowHost::set_outer_position(const std::string& label, Position pos) {
  return forward([&](WindowHost& h) { return h.set_outer_position(label, pos); });
}

Status<> LazyWindowHost::center(const std::string& label) {
  return forward([&](WindowHost& h) { return h.center(label); });
}

Status<> LazyWindowHost::set_always_on_top(const std::string& label, bool on_top) {
  return forward([&](WindowHost& h) { return h.set_always_on_top(label, on_top); });
}

Result<NativeWindow> LazyWindowHost::native_handle(const std::string& label) const {
  return forward([&](WindowHost& h) { return h.native_handle(label); });
}

Result<std::vector<Monitor>> LazyWindowHost::monitors() const {
  return forward([&](WindowHost& h) { return h.monitors(); });
}

Result<Point> LazyWindowHost::pointer() const {
  return forward([&](WindowHost& h) { return h.pointer(); });
}

Status<> LazyWindowHost::emit(const std::string& label, const std::string& event,
                              const ordered_json& payload) {
  return forward([&](WindowHost& h) { return h.emit(label, event, payload); });
}

void LazyWindowHost::emit_all(const std::string& event, const ordered_json& payload) {
  // No window to reach before the views are loaded.
  if (!main_loop_.on_main_thread() || !loader_.loaded()) return;
  host()->emit_all(event, payload);
}

void LazyWindowHost::set_event_handler(std::function<void(const std::string&, WindowEvent&)> h) {
  if (loader_.loaded()) return loader_.get()->windows->set_event_handler(std::move(h));
  event_handler_ = std::move(h);
}

void LazyWindowHost::set_command_handler(std::function<void(CommandCall)> h) {
  if (loader_.loaded()) return loader_.get()->windows->set_command_handler(std::move(h));
  command_handler_ = std::move(h);
}

void LazyWindowHost::set_request_handler(std::function<AppResponse(const AppRequest&)> h) {
  if (loader_.loaded()) return loader_.get()->windows->set_request_handler(std::move(h));
  request_handler_ = std::move(h);
}

void LazyWindowHost::set_builtin_guard(BuiltinGuard guard) {
  if (loader_.loaded()) return loader_.get()->windows->set_builtin_guard(std::move(guard));
  builtin_guard_ = std::move(guard);
}

void LazyWindowHost::set_default_icon(const std::optional<RgbaImage>& icon) {
  if (loader_.loaded()) return loader_.get()->windows->set_default_icon(icon);
  default_icon_ = icon;
}

int LazyWindowHost::large_icon_size() const {
  if (loader_.loaded()) return loader_.get()->windows->large_icon_size();
  int width = 0;
  int height = 0;
  if (!gtk_icon_size_lookup(GTK_ICON_SIZE_DIALOG, &width, &height)) return 0;
  return std::max(width, height);
}

std::optional<Article> LazyReadability::extract(std::string html, std::string url) {
  // The reader lives on the main thread: waiting for it there would never end.
  if (main_loop_.on_main_thread()) return std::nullopt;
  Readability* reader = main_loop_.invoke([this]() -> Readability* {
    LinuxViews* views = loader_.get();
    return views ? views->readability.get() : nullptr;
  });
  if (!reader) return std::nullopt;
  return reader->extract(std::move(html), std::move(url));
}

Status<> LazyTranscriptWindows::create(TranscriptWindowSpec spec) {
  return main_loop_.invoke([&]() -> Status<> {
    LinuxViews* views = loader_.get();
    if (!views) return fail("the web views could not be loaded: " + loader_.error());
    return views->transcripts->create(std::move(spec));
  });
}

Status<> LazyTranscriptWindows::destroy(const std::string& label) {
  return main_loop_.invoke([&]() -> Status<> {
    LinuxViews* views = loader_.get();
    if (!views) return fail("the web views could not be loaded: " + loader_.error());
    return views->transcripts->destroy(label);
  });
}

}  // namespace velorin::linux_desktop
