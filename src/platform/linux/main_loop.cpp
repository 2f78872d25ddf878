#include "platform/linux/main_loop.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>

#include "platform/linux/software_gl.h"

namespace velorin::linux_desktop {

Status<> init_gtk() {
  // Before GTK opens the display: on a software renderer nothing here draws with GL.
  (void)keep_software_gl_out();
  // X11 only, also in a Wayland session (XWayland): GTK would take the Wayland compositor
  // whenever WAYLAND_DISPLAY names one, and a Wayland surface can be neither placed nor
  // grabbed nor captured by the X11 calls that everything here is made of.
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");
  return ok();
}

GtkMainLoop::GtkMainLoop()
    : main_(std::this_thread::get_id()), loop_(g_main_loop_new(nullptr, FALSE)) {
  // A logout or a shutdown sends SIGTERM, a terminal SIGINT: either ends the loop as the tray's
  // Quit does, so everything the program set up is taken down again on the way out.
  for (int signal : {SIGTERM, SIGINT})
    signal_sources_.push_back(g_unix_signal_add(signal, &on_signal, this));
}

int GtkMainLoop::on_signal(void* self) {
  static_cast<GtkMainLoop*>(self)->quit(0);
  return G_SOURCE_CONTINUE;
}

GtkMainLoop::~GtkMainLoop() {
  for (unsigned source : signal_sources_) g_source_remove(source);
  {
    std::lock_guard lock(mutex_);
    if (drain_source_) g_source_remove(drain_source_);
    drain_source_ = 0;
  }
  g_main_loop_unref(loop_);
}

// One idle source at a time runs everything queued, so closures run in the order they were
// posted whichever thread posted them.
void GtkMainLoop::post(std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(fn));
  if (!drain_source_) drain_source_ = g_idle_add_full(G_PRIORITY_DEFAULT, &drain, this, nullptr);
}

int GtkMainLoop::drain(void* self) {
  static_cast<GtkMainLoop*>(self)->run_queued();
  return G_SOURCE_REMOVE;
}

void GtkMainLoop::run_queued() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(queue_);
    drain_source_ = 0;
  }
  for (auto& fn : batch) fn();
}

bool GtkMainLoop::on_main_thread() const {
  return std::this_thread::get_id() == main_;
}

int GtkMainLoop::run() {
  g_main_loop_run(loop_);
  std::lock_guard lock(mutex_);
  return code_;
}

void GtkMainLoop::quit(int code) {
  {
    std::lock_guard lock(mutex_);
    code_ = code;
  }
  // Through the queue: work posted before the quit still runs, and a quit from another thread
  // just before run() starts ends that run instead of being lost.
  post([this] { g_main_loop_quit(loop_); });
}

}  // namespace velorin::linux_desktop
