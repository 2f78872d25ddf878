#pragma once
// The desktop's font resolution as GTK's settings carry it (gtk-xft-dpi: the X resources at the
// start, an XSETTINGS owner such as a desktop's text-size setting while the program runs), and
// what it does to the pages: WebKitGTK draws each page larger by it over 96 dpi.
#include <functional>
#include <mutex>

#include "platform/windows.h"

namespace velorin::linux_desktop {

// The desktop's queries, answered by `desktop`, with the changes of the font resolution told to
// the page zoom listener. Made and ended on the main thread, after init_gtk().
class FontResolutionWatch final : public DesktopQueries {
 public:
  explicit FontResolutionWatch(DesktopQueries& desktop);
  ~FontResolutionWatch() override;
  FontResolutionWatch(const FontResolutionWatch&) = delete;
  FontResolutionWatch& operator=(const FontResolutionWatch&) = delete;

  Result<std::vector<Monitor>> monitors() const override { return desktop_.monitors(); }
  Result<Point> pointer() const override { return desktop_.pointer(); }
  int large_icon_size() const override { return desktop_.large_icon_size(); }
  void set_page_zoom_listener(std::function<void(double factor)> listener) override;

 private:
  static void on_resolution(void* settings, void* spec, void* self);
  void changed();

  DesktopQueries& desktop_;
  void* settings_ = nullptr;  // the default GtkSettings, held while watched
  unsigned long handler_ = 0;
  double zoom_ = 1.0;  // the page zoom by the font resolution, as last told; main thread
  std::mutex mutex_;
  std::function<void(double)> listener_;
};

}  // namespace velorin::linux_desktop
