/*
 * Answers how long the session has been without input over an X connection opened at the first
 * question, and reads the double-click interval from GTK on the main thread.
 */
#include "platform/linux/idle_x11.h"

#include <gtk/gtk.h>

#include "platform/linux/x11_include.h"

namespace velorin {

X11Idle::~X11Idle() {
  if (display_) XCloseDisplay(display_);
}

std::optional<std::chrono::milliseconds> X11Idle::idle_for() {
  std::lock_guard lock(mutex_);
  // One attempt for the object's life: a display that failed to open is not tried again, and later
  // calls return nothing.
  if (!tried_) {
    tried_ = true;
    display_ = XOpenDisplay(nullptr);
    int event_base = 0, error_base = 0;
    // False without a display too, so the one test below covers both cases.
    extension_ = display_ && XScreenSaverQueryExtension(display_, &event_base, &error_base);
  }
  if (!extension_) return std::nullopt;
  XScreenSaverInfo* info = XScreenSaverAllocInfo();
  if (!info) return std::nullopt;
  std::optional<std::chrono::milliseconds> idle;
  if (XScreenSaverQueryInfo(display_, DefaultRootWindow(display_), info))
    idle = std::chrono::milliseconds(info->idle);
  XFree(info);
  return idle;
}

std::chrono::milliseconds X11Idle::double_click_time() {
  const int ms = loop_.invoke([] {
    GtkSettings* settings = gtk_settings_get_default();
    gint value = 400;
    if (settings) g_object_get(settings, "gtk-double-click-time", &value, nullptr);
    return static_cast<int>(value);
  });
  return std::chrono::milliseconds(ms);
}

}  // namespace velorin
