/*
 * Builds the tray icon with its menu and turns their events into actions. build_tray installs two
 * handlers: chosen menu ids go to on_tray_menu_event, and icon events go to on_tray_icon_event. An
 * Activate first passes through on_tray_activate, where TrayActivations decides whether it is a
 * click or a double click. A double click leaves its time in app.last_tray_click(), and the next
 * left click reads that time to decide whether the menu may open.
 */
#include "app/tray.h"

#include <algorithm>
#include <memory>

#include "base/embedded.h"
#include "base/executor.h"
#include "commands/update.h"
#include "core/app.h"
#include "core/app_state.h"
#include "core/hotkeys.h"
#include "core/tray_menu.h"
#include "core/windows.h"
#include "pipeline/menu.h"
#include "pipeline/snip.h"
#include "platform/platform.h"

namespace velorin {
namespace {

// The result of register_hotkeys is dropped, so a failed registration leaves the new pause state
// and labels in place.
void toggle_pause(App& app) {
  std::atomic<bool>& paused = app.state().paused;
  const bool now_paused = !paused.load();
  paused.store(now_paused);
  for (const TrayItemRecord& record : kTrayItems)
    if (record.paused_text)
      rename_tray_item(app, record.item,
                       std::string(now_paused ? *record.paused_text : record.text));
  (void)register_hotkeys(app);
}

}  // namespace

bool tray_click_opens_menu(std::optional<SteadyTime> last_double_click, SteadyTime now,
                           std::chrono::milliseconds double_click_time) {
  // A setting of 100 ms counts as 200 and one of 900 ms as 700. With 500 ms, a click 300 ms after
  // the double click is refused and one exactly 500 ms after it opens the menu.
  const auto interval =
      std::clamp(double_click_time, std::chrono::milliseconds(200), std::chrono::milliseconds(700));
  if (!last_double_click) return true;
  // A stored time later than now counts as no time passed.
  return now > *last_double_click && now - *last_double_click >= interval;
}

// With a double-click time of 500 ms, calls at 0, 300 and 400 ms give LeftClick, LeftDoubleClick
// and LeftClick. A call exactly 500 ms after the first is a new click.
TrayIconEvent TrayActivations::activate(SteadyTime now,
                                        std::chrono::milliseconds double_click_time) {
  // A first time later than now (a clock stepped back) counts as no time passed.
  if (first_ && (now <= *first_ || now - *first_ < double_click_time)) {
    // Forgetting the first time keeps a third quick call from pairing with the second.
    first_.reset();
    return TrayIconEvent::LeftDoubleClick;
  }
  // This also replaces a first time that has grown too old to pair.
  first_ = now;
  return TrayIconEvent::LeftClick;
}

// Uses the arrival time rather than the current one, so a delay before handling does not split a
// double click in two.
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
  // The menu keeps the order of kTrayItems, and on_tray_menu_event later looks up the ids given
  // here.
  for (const TrayItemRecord& record : kTrayItems) {
    if (record.line_before) spec.items.push_back(TrayMenuItem{});  // a separator
    spec.items.push_back({std::string(record.id), std::string(record.text), record.enabled});
  }
  Tray& tray = app.platform().tray;
  // Both handlers are set before create, so an event that comes as soon as the icon exists finds
  // them. They hold app by reference, so it must outlive them.
  tray.set_menu_handler([&app](const std::string& id) { on_tray_menu_event(app, id); });
  // Shared ownership keeps the click state alive after this function returns, for as long as the
  // handler exists.
  auto activations = std::make_shared<TrayActivations>();
  tray.set_icon_handler([&app, activations](TrayIconEvent event, SteadyTime arrived) {
    if (event == TrayIconEvent::Activate)
      on_tray_activate(app, *activations, arrived);
    else
      on_tray_icon_event(app, event);
  });
  auto created = tray.create(spec);
  if (!created) return created;
  app.mark_tray_built();
  return ok();
}

void tell_when_no_tray_host(App& app) {
  app.start_life_thread([&app](std::stop_token stop) {
    if (!app.platform().clock.sleep_for(kTrayHostWait, stop)) return;
    // The tray lives on the main thread; nothing there waits for this thread.
    app.platform().main_loop.post([&app] {
      // Tested when the posted function runs, so a panel that appears or a shutdown that begins
      // after posting still counts.
      if (app.platform().tray.host_present() || app.stopping()) return;
      app.platform().message_boxes.notify(kNoTrayTitle, kNoTrayMessage);
    });
  });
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
      // The first click of the pair may already have opened the menu, so it is hidden before
      // Settings is shown.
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
  const std::optional<TrayItem> item = tray_item_by_id(id);
  if (!item) return;
  switch (*item) {
    case TrayItem::Status:  // shows the state only; it cannot be chosen
      return;
    case TrayItem::Menu:
      open_menu_from_tray(app);
      return;
    case TrayItem::Snip:
      begin_snip_off_the_loop(app);
      return;
    case TrayItem::Settings:
      (void)show_window(app, WindowId::Settings);
      return;
    case TrayItem::Pause:
      toggle_pause(app);
      return;
    case TrayItem::Update:
      // Runs on the executor so that the handler returns without waiting for the check; if spawn
      // refuses the task, no check takes place.
      app.executor().spawn([&app] { manual_update_check(app); });
      return;
    case TrayItem::Quit:
      app.platform().main_loop.quit(0);
      return;
  }
}

}  // namespace velorin
