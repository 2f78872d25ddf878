/*
 * Stands in for the tray, the hotkeys, the single instance and the foreground window with plain
 * state that tests set and read. The tray and hotkey calls that the program makes check for the
 * main thread first, as do the test's simulated clicks and key presses; the other two fakes take
 * calls from any thread. Each class guards its state with its own mutex. Handlers are copied under
 * that mutex and run after it is released.
 */
#include "platform/fake/desktop.h"

#include "platform/hotkey_text.h"

#include <algorithm>

#include "platform/fake/thread_check.h"

namespace velorin::fake {

// --- tray ---

Status<> FakeTray::create(const TraySpec& spec) {
  require_main_thread(loop_, "Tray::create");
  std::lock_guard lock(mutex_);
  log_.add("tray.create");
  // A failed creation leaves spec_ as it was, so the first one to fail leaves no tray and the item
  // calls below fail too.
  if (fail_) return fail("tray icon could not be created");
  spec_ = spec;
  return ok();
}

Status<> FakeTray::set_item_text(const std::string& id, const std::string& text) {
  require_main_thread(loop_, "Tray::set_item_text");
  std::lock_guard lock(mutex_);
  // Logged before the checks, so the log also holds changes that were refused.
  log_.add("tray.set_item_text " + id + " " + text);
  if (!spec_) return fail("no tray");
  for (auto& item : spec_->items)
    if (item.id == id) {
      item.text = text;
      return ok();
    }
  return fail("no tray item " + id);
}

// Unlike a text change this is not logged; a test sees the result through spec().
Status<> FakeTray::set_item_enabled(const std::string& id, bool enabled) {
  require_main_thread(loop_, "Tray::set_item_enabled");
  std::lock_guard lock(mutex_);
  if (!spec_) return fail("no tray");
  for (auto& item : spec_->items)
    if (item.id == id) {
      item.enabled = enabled;
      return ok();
    }
  return fail("no tray item " + id);
}

Status<> FakeTray::set_tooltip(const std::string& text) {
  require_main_thread(loop_, "Tray::set_tooltip");
  std::lock_guard lock(mutex_);
  if (!spec_) return fail("no tray");
  spec_->tooltip = text;
  return ok();
}

Status<> FakeTray::set_shown(bool shown) {
  require_main_thread(loop_, "Tray::set_shown");
  std::lock_guard lock(mutex_);
  log_.add(std::string("tray.set_shown ") + (shown ? "true" : "false"));
  if (!spec_) return fail("no tray");
  // Returns before hidden_ changes, so after a failed hide shown() still tells that the icon is
  // there.
  if (!shown && hide_error_) return fail(*hide_error_);
  hidden_ = !shown;
  return ok();
}

bool FakeTray::shown() const {
  std::lock_guard lock(mutex_);
  // Both are needed: hidden_ starts as false, so before create() only the empty spec_ tells that
  // nothing is shown.
  return spec_ && !hidden_;
}

void FakeTray::fail_hide(std::optional<std::string> message) {
  std::lock_guard lock(mutex_);
  hide_error_ = std::move(message);
}

void FakeTray::set_menu_handler(std::function<void(const std::string&)> h) {
  std::lock_guard lock(mutex_);
  menu_handler_ = std::move(h);
}

void FakeTray::set_icon_handler(std::function<void(TrayIconEvent, SteadyTime)> h) {
  std::lock_guard lock(mutex_);
  icon_handler_ = std::move(h);
}

std::optional<TraySpec> FakeTray::spec() const {
  std::lock_guard lock(mutex_);
  return spec_;
}

void FakeTray::fail_create(bool f) {
  std::lock_guard lock(mutex_);
  fail_ = f;
}

bool FakeTray::host_present() {
  require_main_thread(loop_, "Tray::host_present");
  std::lock_guard lock(mutex_);
  ++host_queries_;
  return host_present_;
}

size_t FakeTray::host_queries() const {
  std::lock_guard lock(mutex_);
  return host_queries_;
}

void FakeTray::set_host_present(bool present) {
  std::lock_guard lock(mutex_);
  host_present_ = present;
}

void FakeTray::choose(const std::string& id) {
  require_main_thread(loop_, "Tray::choose");
  std::function<void(const std::string&)> h;
  {
    std::lock_guard lock(mutex_);
    // Copied so that the handler runs without the lock. It may call set_item_text() or another
    // tray method, which would deadlock on this non-recursive mutex if it were still held.
    h = menu_handler_;
  }
  if (h) h(id);
}

void FakeTray::click(TrayIconEvent event) {
  // Takes the virtual time of the clock, so the event counts as having arrived at this moment.
  click(event, clock_.now());
}

void FakeTray::click(TrayIconEvent event, SteadyTime arrived) {
  require_main_thread(loop_, "Tray::click");
  std::function<void(TrayIconEvent, SteadyTime)> h;
  {
    std::lock_guard lock(mutex_);
    h = icon_handler_;
  }
  // Without a handler the click is dropped silently, as a menu choice is.
  if (h) h(event, arrived);
}

// --- hotkeys ---

Status<> FakeHotkeys::register_hotkey(const KeyCombo& combo,
                                      std::function<void(HotkeyState)> handler) {
  require_main_thread(loop_, "GlobalHotkeys::register_hotkey");
  std::lock_guard lock(mutex_);
  log_.add("hotkeys.register " + format_hotkey(combo));
  // Recorded before either refusal below, so attempts() counts retries of a combination that stays
  // taken.
  attempts_.push_back(combo);
  // Our own registration is checked before the ones held elsewhere, so a combination in both lists
  // gets this message. Refusing duplicates also keeps each combination in registered_ at most
  // once, which deliver() builds on.
  for (const auto& [c, h] : registered_)
    if (c == combo) return fail("HotKey already registered");
  if (std::find(elsewhere_.begin(), elsewhere_.end(), combo) != elsewhere_.end())
    return fail(std::string(kHotkeyHeldElsewhere) + format_hotkey(combo));
  registered_.emplace_back(combo, std::move(handler));
  return ok();
}

void FakeHotkeys::unregister_all() {
  require_main_thread(loop_, "GlobalHotkeys::unregister_all");
  std::lock_guard lock(mutex_);
  log_.add("hotkeys.unregister_all");
  // Only the registrations go; the attempts and the combinations held elsewhere stay.
  registered_.clear();
}

Status<> FakeHotkeys::release_all() {
  require_main_thread(loop_, "GlobalHotkeys::release_all");
  std::lock_guard lock(mutex_);
  log_.add("hotkeys.release_all");
  // Cleared before the scripted failure is looked at, so the hotkeys are gone even when the call
  // reports an error.
  registered_.clear();
  if (release_error_) return fail(*release_error_);
  return ok();
}

void FakeHotkeys::free_elsewhere(const KeyCombo& combo) {
  std::lock_guard lock(mutex_);
  // Removes every copy, so one call undoes several holds of the same combination.
  std::erase(elsewhere_, combo);
}

void FakeHotkeys::fail_release(std::optional<std::string> message) {
  std::lock_guard lock(mutex_);
  release_error_ = std::move(message);
}

size_t FakeHotkeys::attempts(const KeyCombo& combo) const {
  std::lock_guard lock(mutex_);
  return static_cast<size_t>(std::count(attempts_.begin(), attempts_.end(), combo));
}

std::vector<KeyCombo> FakeHotkeys::registered() const {
  std::lock_guard lock(mutex_);
  std::vector<KeyCombo> out;
  for (const auto& [c, h] : registered_) out.push_back(c);
  return out;
}

void FakeHotkeys::hold_elsewhere(const KeyCombo& combo) {
  std::lock_guard lock(mutex_);
  elsewhere_.push_back(combo);
}

bool FakeHotkeys::deliver(const KeyCombo& combo, HotkeyState state) {
  require_main_thread(loop_, "GlobalHotkeys::deliver");
  std::function<void(HotkeyState)> h;
  {
    std::lock_guard lock(mutex_);
    // The handler is copied, not referenced: it may unregister all hotkeys while it runs, which
    // would destroy the stored one.
    for (const auto& [c, handler] : registered_)
      if (c == combo) h = handler;
  }
  if (!h) return false;
  h(state);
  return true;
}

// --- single instance ---

// The first instance always: no second start reaches it.
bool FakeSingleInstance::acquire(std::function<void(std::vector<std::string>, std::string)>) {
  // The callback is left unnamed and is not kept, so nothing can call it later.
  std::lock_guard lock(mutex_);
  log_.add("single_instance.acquire");
  return true;
}

Status<> FakeSingleInstance::release() {
  std::lock_guard lock(mutex_);
  log_.add("single_instance.release");
  // The failure returns before released_ is set, so the name still counts as held.
  if (release_error_) return fail(*release_error_);
  released_ = true;
  return ok();
}

Status<> FakeSingleInstance::reclaim() {
  std::lock_guard lock(mutex_);
  log_.add("single_instance.reclaim");
  released_ = false;
  return ok();
}

void FakeSingleInstance::fail_release(std::optional<std::string> message) {
  std::lock_guard lock(mutex_);
  release_error_ = std::move(message);
}

bool FakeSingleInstance::released() const {
  std::lock_guard lock(mutex_);
  return released_;
}

// --- foreground ---

NativeWindow FakeForeground::current() {
  std::lock_guard lock(mutex_);
  return current_;
}

// Empty for a window that was given no process with set_process().
std::optional<WindowProcess> FakeForeground::process_of(NativeWindow window) {
  std::lock_guard lock(mutex_);
  auto it = processes_.find(window);
  if (it == processes_.end()) return std::nullopt;
  return it->second;
}

bool FakeForeground::is_shell_window(NativeWindow window) {
  std::lock_guard lock(mutex_);
  return shell_.count(window) > 0;
}

bool FakeForeground::is_minimized(NativeWindow window) {
  std::lock_guard lock(mutex_);
  return minimized_.count(window) > 0;
}

bool FakeForeground::activate(NativeWindow window) {
  std::lock_guard lock(mutex_);
  // Recorded before the refusal, so activations() lists the attempts, failed ones included.
  activations_.push_back(window);
  // 0 stands for no window and can't be activated; a refused window leaves the current one in
  // front.
  if (window == 0 || refusing_.count(window)) return false;
  // A successful activation also restores a minimized window.
  minimized_.erase(window);
  current_ = window;
  return true;
}

// Differs from activate() in that it ignores refuse_activation() and leaves a minimized window
// minimized. The request is recorded in its own list, even for window 0.
bool FakeForeground::give_focus(NativeWindow window) {
  std::lock_guard lock(mutex_);
  focus_given_.push_back(window);
  if (window == 0) return false;
  current_ = window;
  return true;
}

std::vector<NativeWindow> FakeForeground::focus_given() const {
  std::lock_guard lock(mutex_);
  return focus_given_;
}

std::optional<WindowClass> FakeForeground::window_class(NativeWindow window) {
  std::lock_guard lock(mutex_);
  auto it = classes_.find(window);
  if (it == classes_.end()) return std::nullopt;
  return it->second;
}

// Both windows need a program. With 10 and 11 set to program 1 the answer for them is true; with
// 12 never set, 10 and 12 give false, and so does 12 compared with itself.
bool FakeForeground::same_program(NativeWindow a, NativeWindow b) {
  std::lock_guard lock(mutex_);
  auto first = programs_.find(a);
  auto second = programs_.find(b);
  return first != programs_.end() && second != programs_.end() && first->second == second->second;
}

void FakeForeground::set_window_class(NativeWindow window, WindowClass window_class) {
  std::lock_guard lock(mutex_);
  classes_[window] = std::move(window_class);
}

void FakeForeground::set_program(NativeWindow window, int program) {
  std::lock_guard lock(mutex_);
  programs_[window] = program;
}

// Changes the foreground as if the user had done it: neither activations() nor focus_given() shows
// it.
void FakeForeground::set_current(NativeWindow window) {
  std::lock_guard lock(mutex_);
  current_ = window;
}

void FakeForeground::set_process(NativeWindow window, WindowProcess process) {
  std::lock_guard lock(mutex_);
  processes_[window] = process;
}

void FakeForeground::set_shell_window(NativeWindow window) {
  std::lock_guard lock(mutex_);
  shell_.insert(window);
}

void FakeForeground::set_minimized(NativeWindow window, bool minimized) {
  std::lock_guard lock(mutex_);
  if (minimized)
    minimized_.insert(window);
  else
    minimized_.erase(window);
}

// Lasts for the life of the fake, as nothing takes a window out of the set.
void FakeForeground::refuse_activation(NativeWindow window) {
  std::lock_guard lock(mutex_);
  refusing_.insert(window);
}

std::vector<NativeWindow> FakeForeground::activations() const {
  std::lock_guard lock(mutex_);
  return activations_;
}

}  // namespace velorin::fake
