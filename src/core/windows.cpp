#include "core/windows.h"

#include "core/focus.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <mutex>
#include <utility>

#include "base/text.h"
#include "core/app.h"
#include "core/app_state.h"
#include "platform/platform.h"

namespace velorin {
namespace {

enum class Showing { Hidden, Shown };

// `zoom`: the logical pixels one CSS pixel of the page takes.
WindowSpec spec_for(const WindowRecord& window, const std::optional<std::string>& tab,
                    Showing showing, double zoom) {
  WindowSpec spec;
  spec.label = std::string(window.label);
  spec.url = "index.html?view=" + spec.label;
  if (tab) spec.url += "&tab=" + *tab;
  spec.title = "Velorin";
  spec.width = window.size.width * zoom;
  spec.height = window.size.height * zoom;
  if (window.min_size) {
    spec.min_width = window.min_size->width * zoom;
    spec.min_height = window.min_size->height * zoom;
  }
  spec.resizable = window.resizable;
  spec.always_on_top = window.always_on_top;
  spec.visible = showing == Showing::Shown;
  spec.skip_taskbar = !window.taskbar_button;
  spec.centered = window.centered;
  spec.changes_clear_parts = window.changes_clear_parts;
  spec.role = window.role;
  spec.replays_missed_events = window.replays_missed_events;
  return spec;
}

// The logical pixels one CSS pixel of the page of window `label` takes, or 1 when that cannot
// be told. Main thread.
double page_zoom_of(const WindowControl& windows, const std::string& label) {
  auto zoom = windows.page_zoom(label);
  return zoom && std::isfinite(*zoom) && *zoom > 0 ? *zoom : 1.0;
}

// Main thread.
void bring_to_front(App& app, const std::string& label) {
  auto native = app.platform().windows.native_handle(label);
  if (native && *native != 0) force_foreground(app, *native);
}

// Runs `fn` on the main thread and waits. A main loop that drops the work (it is shutting
// down) turns into a failure instead of an exception in the caller.
template <class F>
Status<> on_main(App& app, F&& fn) {
  try {
    return app.platform().main_loop.invoke(std::forward<F>(fn));
  } catch (const std::exception& e) {
    return fail(std::string(e.what()));
  }
}

}  // namespace

std::vector<WindowId> dialog_owners(WindowId first) {
  std::vector<WindowId> owners;
  for (const WindowRecord& window : kWindowTable)
    if (window.dialog_owner_rank && window.id != first) owners.push_back(window.id);
  std::sort(owners.begin(), owners.end(), [](WindowId a, WindowId b) {
    return *window_record(a).dialog_owner_rank < *window_record(b).dialog_owner_rank;
  });
  owners.insert(owners.begin(), first);
  return owners;
}

ProgramWindows::ProgramWindows(App& app)
    : control_(app.platform().windows), pages_(app.platform().pages) {}

bool ProgramWindows::exists(WindowId id) const {
  return control_.exists(std::string(label(id)));
}

bool ProgramWindows::is_shown(WindowId id) const {
  const std::string name(label(id));
  if (!control_.exists(name)) return false;
  auto visible = control_.is_visible(name);
  return visible && *visible;
}

Status<> ProgramWindows::show(WindowId id) {
  return control_.show(std::string(label(id)));
}

Status<> ProgramWindows::focus(WindowId id) {
  return control_.focus(std::string(label(id)));
}

Status<> ProgramWindows::destroy(WindowId id) {
  return control_.destroy(std::string(label(id)));
}

Result<Size> ProgramWindows::outer_size(WindowId id) const {
  return control_.outer_size(std::string(label(id)));
}

Result<Size> ProgramWindows::inner_size(WindowId id) const {
  return control_.inner_size(std::string(label(id)));
}

Result<Position> ProgramWindows::outer_position(WindowId id) const {
  return control_.outer_position(std::string(label(id)));
}

Result<double> ProgramWindows::scale_factor(WindowId id) const {
  return control_.scale_factor(std::string(label(id)));
}

double ProgramWindows::page_zoom(WindowId id) const {
  return page_zoom_of(control_, std::string(label(id)));
}

Status<> ProgramWindows::set_inner_size(WindowId id, double width, double height) {
  return control_.set_inner_size(std::string(label(id)), width, height);
}

Status<> ProgramWindows::set_outer_position(WindowId id, Position pos) {
  return control_.set_outer_position(std::string(label(id)), pos);
}

Status<> ProgramWindows::center(WindowId id) {
  return control_.center(std::string(label(id)));
}

Status<> ProgramWindows::set_always_on_top(WindowId id, bool on_top) {
  return control_.set_always_on_top(std::string(label(id)), on_top);
}

NativeWindow ProgramWindows::native_handle(WindowId id) const {
  auto handle = control_.native_handle(std::string(label(id)));
  return handle ? *handle : 0;
}

Status<> ProgramWindows::emit(WindowId id, const std::string& event, const ordered_json& payload) {
  return pages_.emit(std::string(label(id)), event, payload);
}

bool is_settings_tab(std::string_view tab) {
  return std::find(kSettingsTabs.begin(), kSettingsTabs.end(), tab) != kSettingsTabs.end();
}

Status<> ensure_window(App& app, WindowId id) {
  const WindowRecord& window = window_record(id);
  const std::string label(window.label);
  return on_main(app, [&]() -> Status<> {
    WindowControl& windows = app.platform().windows;
    if (windows.exists(label)) return ok();
    return windows.create(
        spec_for(window, std::nullopt, Showing::Hidden, page_zoom_of(windows, label)));
  });
}

Status<> show_window(App& app, WindowId id, std::optional<std::string> tab) {
  const WindowRecord& window = window_record(id);
  const std::string label(window.label);
  if (tab && !is_settings_tab(*tab)) tab.reset();
  return on_main(app, [&]() -> Status<> {
    WindowControl& windows = app.platform().windows;
    if (windows.exists(label)) {
      if (tab) (void)app.platform().pages.emit(label, "settings:tab", json(*tab));
      (void)windows.show(label);
      (void)windows.unminimize(label);
      (void)windows.focus(label);
      bring_to_front(app, label);
      return ok();
    }
    auto created =
        windows.create(spec_for(window, tab, Showing::Shown, page_zoom_of(windows, label)));
    if (!created) return created;
    bring_to_front(app, label);
    return ok();
  });
}

void hide_window(App& app, WindowId id) {
  const std::string label(window_record(id).label);
  (void)on_main(app, [&]() -> Status<> {
    WindowControl& windows = app.platform().windows;
    if (windows.exists(label)) (void)windows.hide(label);
    return ok();
  });
}

namespace {

// Main thread. `factor`: what the page zoom was multiplied by.
void keep_css_sizes(App& app, double factor) {
  if (!std::isfinite(factor) || factor <= 0 || factor == 1.0) return;
  WindowControl& windows = app.platform().windows;
  for (const WindowRecord& window : kWindowTable) {
    // The snip window is made as large as its monitor at each showing, whatever its page's zoom.
    if (window.id == WindowId::Snip) continue;
    const std::string label(window.label);
    if (!windows.exists(label)) continue;
    // Its size as it is now, which the user or the page's fitting may have given it: read before
    // the minimum changes, since a hidden window tells its size held to the minimum it has, and
    // the new one is at the new zoom already.
    auto inner = windows.inner_size(label);
    // The minimum before the resize: a smaller one must not hold the window at the old size.
    if (window.min_size) {
      const double zoom = page_zoom_of(windows, label);
      (void)windows.set_min_inner_size(label, window.min_size->width * zoom,
                                       window.min_size->height * zoom);
    }
    if (!inner) continue;
    auto scale = windows.scale_factor(label);
    const double by = scale && *scale > 0 ? *scale : 1.0;
    (void)windows.set_inner_size(label, inner->width / by * factor, inner->height / by * factor);
  }
}

}  // namespace

void follow_page_zoom(App& app) {
  app.platform().desktop.set_page_zoom_listener(
      [&app](double factor) { keep_css_sizes(app, factor); });
}

Position cursor_placement(Point pointer, Size window, const std::vector<Monitor>& monitors) {
  const std::optional<Monitor> monitor = monitor_at(pointer, monitors);
  const int64_t x = saturate_to_int32(pointer.x);
  const int64_t y = saturate_to_int32(pointer.y);
  int64_t left = x + 16;
  int64_t top = y + 16;
  if (monitor) {
    const Rect& area = monitor->work_area;
    const int64_t right_edge = int64_t{area.x} + area.width;
    const int64_t bottom_edge = int64_t{area.y} + area.height;
    // Too far right: to the left of the pointer, but never past the work area's left edge.
    if (left + window.width > right_edge) left = std::max<int64_t>(x - window.width - 16, area.x);
    // Too low: up until the bottom edges meet; it does not jump above the pointer.
    if (top + window.height > bottom_edge)
      top = std::max<int64_t>(bottom_edge - window.height, area.y);
  }
  return {saturate_to_int32(left), saturate_to_int32(top)};
}

void place_at_cursor(App& app, WindowId id) {
  const std::string label(window_record(id).label);
  (void)on_main(app, [&]() -> Status<> {
    WindowControl& windows = app.platform().windows;
    DesktopQueries& desktop = app.platform().desktop;
    auto pointer = desktop.pointer();
    if (!pointer) return ok();
    auto size = windows.outer_size(label);
    auto monitors = desktop.monitors();
    const Position place = cursor_placement(*pointer, size ? *size : Size{},
                                            monitors ? *monitors : std::vector<Monitor>{});
    (void)windows.set_outer_position(label, place);
    return ok();
  });
}

void on_window_event(App& app, WindowId id, WindowEvent& event) {
  const std::string label(window_record(id).label);
  if (event.kind == WindowEventKind::PageLost) {
    if (id == WindowId::Result) app.state().result_page_losses.fetch_add(1);
    // The menu and the snip window start over with their page: one left on screen would show an
    // empty page that answers nothing. The result page gets its run back from the replay.
    if (id == WindowId::Menu || id == WindowId::Snip) (void)app.platform().windows.hide(label);
    return;
  }
  if (event.kind != WindowEventKind::CloseRequested) return;
  if (!window_record(id).hidden_on_close) return;
  event.prevent_close = true;
  (void)app.platform().windows.hide(label);
}

}  // namespace velorin
