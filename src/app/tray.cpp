#include "app/tray.h"

#include <algorithm>
#include <memory>

#include "base/embedded.h"
#include "commands/update.h"
#include "core/app.h"
#include "core/hotkeys.h"
#include "core/windows.h"
#include "pipeline/menu.h"

namespace velorin {
namespace {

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

bool tray_click_opens_menu(std::optional<SteadyTime> last_double_click, SteadyTime now,
                           std::chrono::milliseconds double_click_time) {
  const auto interval =
      std::clamp(double_click_time, std::chrono::milliseconds(200), std::chrono::milliseconds(700));
  if (!last_double_click) return true;
  // A stored time later than now counts as no time passed.
  return now > *last_double_click && now - *last_double_click >= interval;
}

TrayIconEvent TrayActivations::activate(SteadyTime now,
                                        std::chrono::milliseconds double_click_time) {
  // A first time later than now (a clock stepped back) counts as no time passed.
  if (first_ && (now <= *first_ || now - *first_ < double_click_time)) {
    first_.reset();
    return TrayIconEvent::LeftDoubleClick;
  }
  first_ = now;
  return TrayIconEvent::LeftClick;
}

void on_tray_activate(App& app, TrayActivations& activations, SteadyTime arrived) {
  const TrayIconEvent event =
      activations.activate(arrived, app.platform().idle.double_click_time());
  on_tray_icon_event(app, event);
}

Status<> build_tray(App& app) {
  // The application's own icon, the one its windows and its autostart entry carry.
  auto icon = embedded_file("core/data/app_icon_64.png");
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
  auto activations = std::make_shared<TrayActivations>();
  tray.set_icon_handler([&app, activations](TrayIconEvent event, SteadyTime arrived) {
    if (event == TrayIconEvent::Activate)
      on_tray_activate(app, *activations, arrived);
    else
      on_tray_icon_event(app, event);
  });
  auto created = tray.create(spec);
  if (!created) return created;
  app.update_menu_item().store(true);
  return ok();
}

void on_tray_icon_event(App& app, TrayIconEvent event) {
  if (app.stopping()) return;
  Clock& clock = app.platform().clock;
  switch (event) {
    case TrayIconEvent::LeftClick: {
      const std::optional<SteadyTime> last = app.last_tray_click().copy();
      if (tray_click_opens_menu(last, clock.now(), app.platform().idle.double_click_time()))
        open_menu_from_tray(app);
      return;
    }
    case TrayIconEvent::LeftDoubleClick:
      app.last_tray_click().set(clock.now());
      hide_window(app, WindowId::Menu);
      (void)show_window(app, WindowId::Settings);
      return;
    case TrayIconEvent::Activate:  // counted by on_tray_activate first
      return;
  }
}

void on_tray_menu_event(App& app, const std::string& id) {
  // While the program ends its tray starts nothing, a second Quit included.
  if (app.stopping()) return;
  if (id == "menu") {
    open_menu_from_tray(app);
  } else if (id == "snip") {
    // On a thread, as from its hotkey: the picker's frozen copy of the monitor takes tens of
    // milliseconds, which the main loop, where the tray's events come, must not wait.
    if (!app.spawn_thread([&app] { begin_snip(app); })) begin_snip(app);
  } else if (id == "settings") {
    (void)show_window(app, WindowId::Settings);
  } else if (id == "pause") {
    toggle_pause(app);
  } else if (id == "update") {
    app.executor().spawn([&app] { manual_update_check(app); });
  } else if (id == "quit") {
    app.platform().main_loop.quit(0);
  }
}

}  // namespace velorin
