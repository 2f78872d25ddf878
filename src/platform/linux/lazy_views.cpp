#include "platform/linux/lazy_views.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <utility>

namespace velorin::linux_desktop {

LinuxViews* ViewsLoader::get() {
  if (views_ || tried_) return views_.get();
  // Set before the attempt, so that a later call after a failure, or a call from within
  // open_views(), returns null instead of loading again.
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
  // Runs inside get() with views_ already set. The handlers can be moved out, since later setters
  // find the views loaded and go straight to the real host.
  loader_.set_on_loaded([this](LinuxViews& views) {
    ViewHost& real = *views.windows;
    if (event_handler_) real.set_event_handler(std::move(event_handler_));
    if (command_handler_) real.set_command_handler(std::move(command_handler_));
    if (request_handler_) real.set_request_handler(std::move(request_handler_));
    if (builtin_guard_) real.set_builtin_guard(std::move(builtin_guard_));
    if (default_icon_) real.set_default_icon(std::exchange(default_icon_, std::nullopt));
  });
}

ViewHost* LazyWindowHost::host() const {
  if (!main_loop_.on_main_thread()) return nullptr;
  LinuxViews* views = loader_.get();
  return views ? views->windows.get() : nullptr;
}

Unexpected<std::string> LazyWindowHost::unavailable() const {
  // host() returns null for two reasons; the thread is checked again to tell them apart.
  if (!main_loop_.on_main_thread()) return fail("window operation off the main thread");
  return fail("the web views could not be loaded: " + loader_.error());
}

bool LazyWindowHost::exists(const std::string& label) const {
  // loaded() is asked first because host() would load the views.
  if (!main_loop_.on_main_thread() || !loader_.loaded()) return false;
  return host()->exists(label);
}

void LazyWindowHost::set_default_icon(const std::optional<RgbaImage>& icon) {
  if (loader_.loaded()) return loader_.get()->windows->set_default_icon(icon);
  default_icon_ = icon;
}

void LazyWindowHost::emit_all(const std::string& event, const ordered_json& payload) {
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
  // Only the lookup runs on the main thread; extract() is then called on the caller's thread,
  // which leaves the main loop free for the reader.
  Readability* reader = main_loop_.invoke([this]() -> Readability* {
    LinuxViews* views = loader_.get();
    return views ? views->readability.get() : nullptr;
  });
  if (!reader) return std::nullopt;
  return reader->extract(std::move(html), std::move(url));
}

Status<> LazyTranscriptWindows::create(TranscriptWindowSpec spec) {
  // Capturing by reference holds because invoke() returns only with the lambda's result.
  return main_loop_.invoke([&]() -> Status<> {
    LinuxViews* views = loader_.get();
    if (!views) return fail("the web views could not be loaded: " + loader_.error());
    return views->transcripts->create(std::move(spec));
  });
}

Status<> LazyTranscriptWindows::destroy(const std::string& label) {
  // Loads the views too, even if no transcript window was created before.
  return main_loop_.invoke([&]() -> Status<> {
    LinuxViews* views = loader_.get();
    if (!views) return fail("the web views could not be loaded: " + loader_.error());
    return views->transcripts->destroy(label);
  });
}

}  // namespace velorin::linux_desktop
