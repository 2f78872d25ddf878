#include "platform/linux/font_resolution_watch.h"

#include <gtk/gtk.h>

#include "platform/linux/font_zoom.h"

namespace velorin::linux_desktop {

FontResolutionWatch::FontResolutionWatch(DesktopQueries& desktop) : desktop_(desktop) {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return;
  settings_ = g_object_ref(settings);
  zoom_ = font_zoom(gdk_screen_get_default());
  // GtkSettings' own handler of the notification runs first and sets the screen's resolution
  // from the new value, so that it is already the new one here.
  handler_ = g_signal_connect(settings, "notify::gtk-xft-dpi", G_CALLBACK(&on_resolution), this);
}

FontResolutionWatch::~FontResolutionWatch() {
  if (!settings_) return;
  g_signal_handler_disconnect(settings_, handler_);
  g_object_unref(settings_);
}

void FontResolutionWatch::set_page_zoom_listener(std::function<void(double factor)> listener) {
  std::lock_guard lock(mutex_);
  listener_ = std::move(listener);
}

void FontResolutionWatch::on_resolution(void*, void*, void* self) {
  static_cast<FontResolutionWatch*>(self)->changed();
}

void FontResolutionWatch::changed() {
  const double now = font_zoom(gdk_screen_get_default());
  if (now == zoom_) return;
  const double factor = now / zoom_;
  zoom_ = now;
  std::function<void(double)> listener;
  {
    std::lock_guard lock(mutex_);
    listener = listener_;
  }
  if (listener) listener(factor);
}

}  // namespace velorin::linux_desktop
