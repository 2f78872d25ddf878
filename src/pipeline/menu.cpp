#include "pipeline/menu.h"

#include <chrono>
#include <utility>

#include "base/text.h"
#include "core/app.h"
#include "core/app_state.h"
#include "core/focus.h"
#include "core/mode_suggestion.h"
#include "core/settings_state.h"
#include "core/windows.h"
#include "pipeline/capture.h"
#include "pipeline/link/detect_link.h"
#include "pipeline/mode_hotkey.h"
#include "pipeline/result_relay.h"
#include "platform/platform.h"

namespace velorin {
namespace {

using namespace std::chrono_literals;

constexpr size_t kPreviewChars = 160;
// After an opening, the time a window manager may take to hand the focus to another program.
constexpr auto kRefocusDelay = 250ms;
// What the remembered window takes to come to the front again.
constexpr auto kActivateDelay = 80ms;

bool ours(App& app, NativeWindow window) {
  if (window == 0) return false;
  auto process = app.platform().foreground.process_of(window);
  return process && process->ours;
}

Place place_of(App& app, Mode mode) {
  const Settings settings = settings_snapshot(app.state());
  auto entry = settings.modes.find(mode);
  return entry != settings.modes.end() ? entry->second.place : Place::Window;
}

// A captured text that is a web address is offered the modes that read links.
bool holds_link(std::string_view text) {
  return detect_link(text).has_value();
}

void focus_menu(App& app) {
  if (ProgramWindows(app).exists(WindowId::Menu)) focus_window(app, WindowId::Menu);
}

void open_menu(App& app, const MenuOpen& open) {
  if (!ensure_window(app, WindowId::Menu)) return;
  place_at_cursor(app, WindowId::Menu);
  (void)ProgramWindows(app).emit(WindowId::Menu, "menu:open", menu_open_json(open));
  focus_window(app, WindowId::Menu);
}

void refocus_menu_later(App& app) {
  app.platform().clock.sleep_for(kRefocusDelay, app.life_token());
  if (foreign_front(app) != 0) app.platform().main_loop.post([&app] { refocus_menu(app); });
}

void capture_worker(App& app) {
  auto captured = capture_selection(app);
  app.state().menu_session.lock()->captured_text =
      captured ? std::optional<std::string>(std::move(*captured)) : std::nullopt;
  show_mode_menu(app, std::nullopt, std::nullopt);
}

// What a pick in a menu that came from the tray with nothing captured hands to its thread.
struct PickJob {
  App* app = nullptr;
  NativeWindow target = 0;
  Mode mode = Mode::Summary;
};

// The remembered window's selection, else the clipboard (asked about first when the setting
// says so).
void capture_or_clipboard_thread(PickJob job) {
  App& app = *job.app;
  if (job.target != 0) {
    activate_window(app, job.target);
    app.platform().clock.sleep_for(kActivateDelay, app.life_token());
  }
  const Place place = place_of(app, job.mode);
  if (job.target != 0 && app.platform().foreground.current() == job.target) {
    auto captured = capture_selection(app);
    if (captured) {
      begin_captured_run(app, job.mode, std::move(*captured), RunOptions{}, place);
      return;
    }
    if (captured.error() == CaptureError::Busy) return;
  }
  std::optional<std::string> clipboard = read_clipboard_text(app);
  if (!clipboard) {
    report_no_text(app, job.mode, kNoTextTitle, kNoTextMessage);
    return;
  }
  if (settings_snapshot(app.state()).ask_clipboard) {
    app.state().menu_session.lock()->pending_clipboard = *clipboard;
    show_mode_menu(app, std::move(clipboard), job.mode);
    return;
  }
  begin_captured_run(app, job.mode, std::move(*clipboard), RunOptions{}, place);
}

}  // namespace

NativeWindow foreign_front(App& app) {
  const NativeWindow front = app.platform().foreground.current();
  return front != 0 && !ours(app, front) ? front : 0;
}

void refocus_menu(App& app) {
  if (ProgramWindows(app).is_shown(WindowId::Menu)) focus_window(app, WindowId::Menu);
}

ordered_json menu_open_json(const MenuOpen& open) {
  ordered_json out = ordered_json::object();
  out["clipPreview"] = open.clip_preview ? ordered_json(*open.clip_preview) : ordered_json();
  out["askClipboard"] = open.ask_clipboard;
  out["pendingMode"] =
      open.pending_mode ? ordered_json(std::string(mode_id(*open.pending_mode))) : ordered_json();
  out["image"] = open.image;
  out["link"] = open.link;
  out["suggest"] =
      open.suggest ? ordered_json(std::string(mode_id(*open.suggest))) : ordered_json();
  return out;
}

std::string clip_preview(std::string_view text) {
  return std::string(first_code_points(trim_unicode_space(text), kPreviewChars));
}

void on_menu_hotkey(App& app) {
  AppState& state = app.state();
  if (state.paused.load()) return;
  const NativeWindow front = app.platform().foreground.current();
  if (ours(app, front)) {
    const bool visible = app.platform().main_loop.invoke(
        [&app] { return ProgramWindows(app).is_shown(WindowId::Menu); });
    if (visible) {
      app.platform().main_loop.post([&app] { focus_menu(app); });
      return;
    }
  }
  warm_up(app);
  if (front != 0 && !ours(app, front)) state.target_window.store(front);
  start_menu_session(state.menu_session, MenuOpening::Hotkey);
  app.spawn_thread([&app] { capture_worker(app); });
}

void show_mode_menu(App& app, std::optional<std::string> clipboard_text,
                    std::optional<Mode> pending_mode) {
  AppState& state = app.state();
  MenuOpen open;
  open.ask_clipboard = settings_snapshot(state).ask_clipboard;
  open.pending_mode = pending_mode;
  {
    auto session = state.menu_session.lock();
    open.image = session->image_pending;
    if (const std::optional<std::string>& text = session->captured_text) {
      open.link = holds_link(*text);
      // The settings lock is taken inside the session's lock, never the other way round.
      if (!open.image && settings_snapshot(state).suggest_mode)
        open.suggest = pick_suggestion(*text);
    }
  }
  if (clipboard_text) open.clip_preview = clip_preview(*clipboard_text);
  // A double click on the tray icon closes the menu, also one whose opening is still queued
  // behind it (the first click of the double click asked for it).
  const SteadyTime asked = app.platform().clock.now();
  app.platform().main_loop.post([&app, open, asked] {
    const std::optional<SteadyTime> double_click = app.last_tray_click().copy();
    if (double_click && *double_click >= asked) return;
    open_menu(app, open);
  });
  app.spawn_thread([&app] { refocus_menu_later(app); });
}

void open_menu_from_tray(App& app) {
  AppState& state = app.state();
  if (state.paused.load()) return;
  warm_up(app);
  state.target_window.store(state.last_foreign_window.load());
  start_menu_session(state.menu_session, MenuOpening::Tray);
  show_mode_menu(app, std::nullopt, std::nullopt);
}

void run_picked_mode(App& app, Mode mode, bool use_clipboard, bool stop_asking) {
  AppState& state = app.state();
  if (stop_asking)
    (void)change_settings(state, [](Settings& settings) { settings.ask_clipboard = false; });
  hide_window(app, WindowId::Menu);
  std::optional<std::string> text;
  bool image = false;
  bool from_tray = false;
  {
    auto session = state.menu_session.lock();
    std::optional<std::string> parked = std::exchange(session->pending_clipboard, std::nullopt);
    std::optional<std::string> captured = std::exchange(session->captured_text, std::nullopt);
    text = captured ? std::move(captured) : use_clipboard ? std::move(parked) : std::nullopt;
    image = std::exchange(session->image_pending, false);
    // The tray's mark stays until a pick finds neither an image nor a text.
    if (!image && !text) from_tray = std::exchange(session->from_tray, false);
  }
  if (image) {
    // An image goes to the browser or to the window; an inline answer has no text to replace.
    const Place place = place_of(app, mode) == Place::Browser ? Place::Browser : Place::Window;
    begin_captured_run(app, mode, std::string(), RunOptions{}, place);
    return;
  }
  if (text) {
    begin_captured_run(app, mode, std::move(*text), RunOptions{}, place_of(app, mode));
    return;
  }
  if (from_tray) {
    PickJob job{&app, state.target_window.load(), mode};
    app.spawn_thread([job] { capture_or_clipboard_thread(job); });
    return;
  }
  report_no_text(app, mode, kNoTextTitle, kNoTextMessage);
}

}  // namespace velorin
