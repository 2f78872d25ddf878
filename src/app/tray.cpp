#include "app/tray.h"

#include <algorithm>

#include "app/menu.h"
#include "base/embedded.h"
#include "commands/update.h"
#include "core/app.h"
#include "core/hotkeys.h"
#include "core/windows.h"

namespace velorin {
namespace {

using namespace std::chrono_literals;

void toggle_pause(App& app) {
  std::atomic<bool>& paused = app.state().paused;
  const bool now_paused = !paused.load();
  paused.store(now_paused);
  Tray& tray = app.platform().tray;
  (void)tray.set_item_text("pause", now_paused ? "Resume" : "Pause");
  (void)tray.set_item_text("status", now_paused ? kTrayPaused : kTrayRunning);
  (void)register_hotkeys(app);
}

}  // namespace

Status<> build_tray(App& app) {
  auto icon = embedded_file("app/data/tray_icon.png");
  if (!icon) return fail("the tray icon image is missing");
  TraySpec spec;
  spec.icon_png = std::string(*icon);
  spec.tooltip = "Velorin";
  spec.items = {
      {"status", kTrayRunning, false},
      {"", "", true},
      {"menu", "Open the menu (Ctrl+Space)", true},
      {"snip", "Screen area\u2026", true},
      {"settings", "Settings", true},
      {"pause", "Pause", true},
      {"update", "Check for updates", true},
      {"", "", true},
      {"quit", "Quit", true},
  };
  Tray& tray = app.platform().tray;
  tray.set_menu_handler([&app](const std::string& id) { on_tray_menu_event(app, id); });
  tray.set_icon_handler([&app](TrayIconEvent event) { on_tray_icon_event(app, event); });
  auto created = tray.create(spec);
  if (!created) return created;
  app.update_menu_item().store(true);
  return ok();
}

void on_tray_icon_event(App& app, TrayIconEvent event) {
  Clock& clock = app.platform().clock;
  switch (event) {
    case TrayIconEvent::LeftClick: {
      const auto interval =
          std::clamp(app.platform().idle.double_click_time(), std::chrono::milliseconds(200),
                     std::chrono::milliseconds(700));
      const SteadyTime now = clock.now();
      {
        auto last = app.last_tray_click().lock();
        // A stored time later than now counts as no time passed.
        if (*last && (now <= **last || now - **last < interval)) return;
      }
      open_menu_from_tray(app);
      return;
    }
    case TrayIconEvent::LeftDoubleClick:
      app.last_tray_click().set(clock.now());
      hide_window(app, "menu");
      (void)show_window(app, "settings", 680, 660, std::nullopt);
      return;
  }
}

void on_tray_menu_event(App& app, const std::string& id) {
  if (id == "menu") {
    open_menu_from_tray(app);
  } else if (id == "snip") {
    begin_snip(app);
  } else if (id == "settings") {
    (void)show_window(app, "settings", 680, 660, std::nullopt);
  } else if (id == "pause") {
    toggle_pause(app);
  } else if (id == "update") {
    app.executor().spawn([&app] { manual_update_check(app); });
  } else if (id == "quit") {
    app.platform().main_loop.quit(0);
  }
}

}  // namespace velorin
