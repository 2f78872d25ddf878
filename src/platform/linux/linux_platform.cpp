#include "platform/linux/linux_platform.h"

#include "platform/linux/app_store_none.h"
#include "platform/linux/autostart_xdg.h"
#include "platform/linux/font_resolution_watch.h"
#include "platform/linux/idle_x11.h"
#include "platform/linux/lazy_views.h"
#include "platform/linux/main_loop.h"
#include "platform/linux/message_boxes_gtk.h"
#include "platform/linux/opener_gio.h"
#include "platform/linux/paths.h"
#include "platform/linux/random.h"
#include "platform/linux/resolver_getaddrinfo.h"
#include "platform/linux/screen_capture_portal.h"
#include "platform/linux/screen_capture_x11.h"
#include "platform/linux/secret_store.h"
#include "platform/linux/self_install_linux.h"
#include "platform/linux/single_instance.h"
#include "platform/linux/tray_sni.h"
#include "platform/linux/x11_clipboard.h"
#include "platform/linux/x11_foreground.h"
#include "platform/linux/x11_hotkeys.h"
#include "platform/linux/x11_keyboard.h"
#include "platform/system_clock.h"

namespace velorin::linux_desktop {

struct LinuxPlatform::Parts {
  Parts(const Config& config, std::vector<std::string> args)
      : views(main_loop),
        windows(main_loop, views),
        desktop(windows),
        readability(main_loop, views),
        transcript_windows(main_loop, views),
        single_instance(std::move(args), config.app_id),
        message_boxes(main_loop, config.product_name, config.app_id),
        idle(main_loop),
        credentials(config.app_id),
        paths(config.app_id, config.product_name),
        autostart(XdgAutostart::default_dir(), config.app_id, config.product_name,
                  paths.executable()),
        self_install(config.app_id) {}

  SystemClock clock;
  GtkMainLoop main_loop;
  // Declared after the main loop, which they post to. The views load on first need.
  ViewsLoader views;
  // Its constructor registers a callback with views, which must therefore exist already.
  LazyWindowHost windows;
  // The window host's desktop queries, with the font resolution's changes told.
  FontResolutionWatch desktop;
  LazyReadability readability;
  LazyTranscriptWindows transcript_windows;
  StatusNotifierTray tray;
  X11Hotkeys hotkeys;
  GtkSingleInstance single_instance;
  // This and the keyboard are null until open() moves them in; ports() relies on both being set.
  std::unique_ptr<x11::X11Clipboard> clipboard;
  std::unique_ptr<x11::X11Keyboard> keyboard;
  X11Foreground foreground;
  GtkMessageBoxes message_boxes;
  GioOpener opener;
  X11Idle idle;
  X11ScreenCapture screen;
  // In a Wayland session the pixels come from the desktop's portal instead.
  std::unique_ptr<PortalScreenCapture> portal;
  NoAppStore app_store;
  SecretStore credentials;
  // Stays ahead of autostart, whose initializer calls paths.executable().
  XdgPaths paths;
  XdgAutostart autostart;
  KernelRandom random;
  GetaddrinfoResolver resolver;
  PosixSelfInstall self_install;
};

Result<std::unique_ptr<LinuxPlatform>> LinuxPlatform::open(const Config& config,
                                                           std::vector<std::string> args) {
  // Must come before Parts, whose FontResolutionWatch takes the default GtkSettings when built and
  // watches nothing if there are none.
  if (auto gtk = init_gtk(); !gtk) return fail(gtk.error());
  auto clipboard = x11::X11Clipboard::open();
  if (!clipboard) return fail("the clipboard could not be opened: " + clipboard.error());
  auto keyboard = x11::X11Keyboard::open();
  if (!keyboard) return fail("the keyboard could not be opened: " + keyboard.error());
  auto parts = std::make_unique<Parts>(config, std::move(args));
  parts->clipboard = std::move(clipboard.value());
  parts->keyboard = std::move(keyboard.value());
  // Left null in other sessions, which makes ports() choose the X11 capture.
  if (xwayland_session()) parts->portal = std::make_unique<PortalScreenCapture>(parts->screen);
  return std::unique_ptr<LinuxPlatform>(new LinuxPlatform(std::move(parts)));
}

LinuxPlatform::LinuxPlatform(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}
// Defined here, where Parts is complete, because unique_ptr must see the whole type to delete it.
LinuxPlatform::~LinuxPlatform() = default;

ViewHost& LinuxPlatform::windows() {
  // The real host, for callers that drive its pages: the views are loaded now.
  if (LinuxViews* views = parts_->views.get()) return *views->windows;
  return parts_->windows;
}

Readability& LinuxPlatform::readability() {
  if (LinuxViews* views = parts_->views.get()) return *views->readability;
  return parts_->readability;
}

// Loads no views. The ports refer to objects inside Parts, so they must not be used once this
// LinuxPlatform is gone. The window host fills two places, but the desktop queries come from the
// watch, so that a page zoom listener set there hears of font resolution changes.
Platform LinuxPlatform::ports() {
  Parts& p = *parts_;
  // The cast gives both branches one type, ScreenCapture&.
  ScreenCapture& screen = p.portal ? static_cast<ScreenCapture&>(*p.portal) : p.screen;
  return Platform{p.clock,         p.main_loop,
                  p.windows,       p.windows,
                  p.desktop,       p.tray,
                  p.hotkeys,       p.single_instance,
                  *p.clipboard,    *p.keyboard,
                  p.foreground,    p.credentials,
                  p.autostart,     screen,
                  p.message_boxes, p.opener,
                  p.idle,          p.app_store,
                  p.paths,         p.random,
                  p.readability,   p.transcript_windows,
                  p.resolver,      p.self_install};
}

}  // namespace velorin::linux_desktop

namespace velorin {

Result<std::unique_ptr<PlatformHost>> open_platform(const Config& config,
                                                    std::vector<std::string> args) {
  auto platform = linux_desktop::LinuxPlatform::open(config, std::move(args));
  // The reasons are chained: a clipboard error "x" reads "Velorin needs an X11 desktop: the
  // clipboard could not be opened: x".
  if (!platform) return fail("Velorin needs an X11 desktop: " + platform.error());
  return std::unique_ptr<PlatformHost>(std::move(platform.value()));
}

}  // namespace velorin
