#include "core/windows.h"

#include "core/focus.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <exception>
#include <mutex>

#include "base/text.h"
#include "core/app.h"

namespace velorin {
namespace {

// What a window is by its label. The pop-ups ("result", "menu", "snip") live hidden for the
// program's life and stay on top; the other two are ordinary windows in the taskbar.
struct WindowKind {
  std::string_view label;
  std::optional<double> min_width;
  std::optional<double> min_height;
  bool resizable;
  bool always_on_top;
  bool taskbar_button;
  bool centered;
  bool hidden_on_close;
};

const std::array<WindowKind, 5> kWindowKinds = {{
    {"result", 320, 150, true, true, false, false, true},
    {"menu", std::nullopt, std::nullopt, false, true, false, false, true},
    {"snip", std::nullopt, std::nullopt, false, true, false, false, true},
    {"settings", std::nullopt, std::nullopt, false, false, true, true, false},
    {"onboarding", std::nullopt, std::nullopt, false, false, true, true, false},
}};

const WindowKind* kind_of(std::string_view label) {
  for (const auto& kind : kWindowKinds)
    if (kind.label == label) return &kind;
  return nullptr;
}

WindowSpec spec_for(const WindowKind& kind, double width, double height,
                    const std::optional<std::string>& tab, bool visible) {
  WindowSpec spec;
  spec.label = std::string(kind.label);
  spec.url = "index.html?view=" + spec.label;
  if (tab) spec.url += "&tab=" + *tab;
  spec.title = "Velorin";
  spec.width = width;
  spec.height = height;
  spec.min_width = kind.min_width;
  spec.min_height = kind.min_height;
  spec.resizable = kind.resizable;
  spec.always_on_top = kind.always_on_top;
  spec.visible = visible;
  spec.skip_taskbar = !kind.taskbar_button;
  spec.centered = kind.centered;
  return spec;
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

bool is_settings_tab(std::string_view tab) {
  return tab == "general" || tab == "modes" || tab == "key" || tab == "about";
}

Status<> ensure_window(App& app, const std::string& label, double width, double height) {
  const WindowKind* kind = kind_of(label);
  if (!kind) return fail("no window labelled " + label);
  return on_main(app, [&]() -> Status<> {
    WindowHost& windows = app.platform().windows;
    if (windows.exists(label)) return ok();
    return windows.create(spec_for(*kind, width, height, std::nullopt, false));
  });
}

Status<> show_window(App& app, const std::string& label, double width, double height,
                     std::optional<std::string> tab) {
  const WindowKind* kind = kind_of(label);
  if (!kind) return fail("no window labelled " + label);
  if (tab && !is_settings_tab(*tab)) tab.reset();
  return on_main(app, [&]() -> Status<> {
    WindowHost& windows = app.platform().windows;
    if (windows.exists(label)) {
      if (tab) (void)windows.emit(label, "settings:tab", json(*tab));
      (void)windows.show(label);
      (void)windows.unminimize(label);
      (void)windows.focus(label);
      bring_to_front(app, label);
      return ok();
    }
    auto created = windows.create(spec_for(*kind, width, height, tab, true));
    if (!created) return created;
    bring_to_front(app, label);
    return ok();
  });
}

void hide_window(App& app, const std::string& label) {
  (void)on_main(app, [&]() -> Status<> {
    WindowHost& windows = app.platform().windows;
    if (windows.exists(label)) (void)windows.hide(label);
    return ok();
  });
}

Position cursor_placement(Point pointer, Size window, const std::vector<Monitor>& monitors) {
  const Monitor* monitor = nullptr;
  for (const auto& m : monitors)
    if (rect_contains(m.bounds, pointer)) {
      monitor = &m;
      break;
    }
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

void place_at_cursor(App& app, const std::string& label) {
  (void)on_main(app, [&]() -> Status<> {
    WindowHost& windows = app.platform().windows;
    auto pointer = windows.pointer();
    if (!pointer) return ok();
    auto size = windows.outer_size(label);
    auto monitors = windows.monitors();
    const Position place = cursor_placement(*pointer, size ? *size : Size{},
                                            monitors ? *monitors : std::vector<Monitor>{});
    (void)windows.set_outer_position(label, place);
    return ok();
  });
}

void on_window_event(App& app, const std::string& label, WindowEvent& event) {
  if (event.kind != WindowEventKind::CloseRequested) return;
  const WindowKind* kind = kind_of(label);
  if (!kind || !kind->hidden_on_close) return;
  event.prevent_close = true;
  (void)app.platform().windows.hide(label);
}

}  // namespace velorin
