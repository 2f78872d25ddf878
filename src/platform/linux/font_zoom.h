#pragma once
// How much larger WebKitGTK lays a page out by the screen's font resolution (GTK's gtk-xft-dpi
// with GDK_DPI_SCALE applied, as the screen's resolution gives it) over 96 dpi.
#include <gdk/gdk.h>

#include <cmath>

namespace velorin::linux_desktop {

inline double font_zoom(GdkScreen* screen) {
  const double resolution = screen ? gdk_screen_get_resolution(screen) : -1;
  return resolution > 0 && std::isfinite(resolution) ? resolution / 96.0 : 1.0;
}

}  // namespace velorin::linux_desktop
