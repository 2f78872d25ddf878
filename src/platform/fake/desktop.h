#pragma once
// Fake tray, global hotkeys, single instance and foreground window.
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "platform/fake/port_log.h"
#include "platform/foreground.h"
#include "platform/hotkeys.h"
#include "platform/main_loop.h"
#include "platform/single_instance.h"
#include "platform/tray.h"

namespace velorin::fake {

class FakeTray final : public Tray {
 public:
  FakeTray(const MainLoop& loop, const Clock& clock, PortLog& log)
      : loop_(loop), clock_(clock), log_(log) {}
  Status<> create(const TraySpec& spec) override;
  Status<> set_item_text(const std::string& id, const std::string& text) override;
  Status<> set_item_enabled(const std::string& id, bool enabled) override;
  Status<> set_tooltip(const std::string& text) override;
  Status<> set_shown(bool shown) override;
  bool host_present() override;
  void set_menu_handler(std::function<void(const std::string&)> h) override;
  void set_icon_handler(std::function<void(TrayIconEvent, SteadyTime)> h) override;

  std::optional<TraySpec> spec() const;
  // Whether the icon is created and not hidden.
  bool shown() const;
  void fail_create(bool fail);
  // A desktop with a panel for the icon unless told otherwise.
  void set_host_present(bool present);
  // How often host_present() was asked.
  size_t host_queries() const;
  // set_shown(false) fails with `message`; nothing makes set_shown(true) fail.
  void fail_hide(std::optional<std::string> message);
  void choose(const std::string& id);  // main thread
  // Main thread. An event that arrived now, or at `arrived` (one the loop got to late).
  void click(TrayIconEvent event);
  void click(TrayIconEvent event, SteadyTime arrived);

 private:
  const MainLoop& loop_;
  const Clock& clock_;
  PortLog& log_;
  mutable std::mutex mutex_;
  std::optional<TraySpec> spec_;
  bool hidden_ = false;
  bool fail_ = false;
  bool host_present_ = true;
  size_t host_queries_ = 0;
  std::optional<std::string> hide_error_;
  std::function<void(const std::string&)> menu_handler_;
  std::function<void(TrayIconEvent, SteadyTime)> icon_handler_;
};

class FakeHotkeys final : public GlobalHotkeys {
 public:
  FakeHotkeys(const MainLoop& loop, PortLog& log) : loop_(loop), log_(log) {}
  Status<> register_hotkey(const KeyCombo& combo,
                           std::function<void(HotkeyState)> handler) override;
  void unregister_all() override;
  Status<> release_all() override;

  std::vector<KeyCombo> registered() const;
  // Another program holds this combination, until free_elsewhere().
  void hold_elsewhere(const KeyCombo& combo);
  void free_elsewhere(const KeyCombo& combo);
  // release_all() removes every hotkey and then fails with `message`.
  void fail_release(std::optional<std::string> message);
  // Registrations asked for so far, refused ones included.
  size_t attempts(const KeyCombo& combo) const;
  // Delivers a press or release to the registered handler; false when none is registered.
  bool deliver(const KeyCombo& combo, HotkeyState state);  // main thread

 private:
  const MainLoop& loop_;
  PortLog& log_;
  mutable std::mutex mutex_;
  std::vector<std::pair<KeyCombo, std::function<void(HotkeyState)>>> registered_;
  std::vector<KeyCombo> elsewhere_;
  std::vector<KeyCombo> attempts_;
  std::optional<std::string> release_error_;
};

class FakeSingleInstance final : public SingleInstance {
 public:
  explicit FakeSingleInstance(PortLog& log) : log_(log) {}
  bool acquire(std::function<void(std::vector<std::string>, std::string)> on_second) override;
  Status<> release() override;
  Status<> reclaim() override;
  // Whether the name is given up now (a reclaim takes it back).
  bool released() const;
  // release() fails with `message` and keeps the name.
  void fail_release(std::optional<std::string> message);

 private:
  PortLog& log_;
  mutable std::mutex mutex_;
  bool released_ = false;
  std::optional<std::string> release_error_;
};

class FakeForeground final : public Foreground {
 public:
  NativeWindow current() override;
  std::optional<WindowProcess> process_of(NativeWindow window) override;
  bool is_shell_window(NativeWindow window) override;
  bool is_minimized(NativeWindow window) override;
  bool activate(NativeWindow window) override;
  std::optional<WindowClass> window_class(NativeWindow window) override;
  bool same_program(NativeWindow a, NativeWindow b) override;
  bool give_focus(NativeWindow window) override;

  void set_current(NativeWindow window);
  void set_window_class(NativeWindow window, WindowClass window_class);
  // The windows that one program made; a window given no program shares none.
  void set_program(NativeWindow window, int program);
  void set_process(NativeWindow window, WindowProcess process);
  void set_shell_window(NativeWindow window);
  void set_minimized(NativeWindow window, bool minimized);
  // Windows that refuse activation.
  void refuse_activation(NativeWindow window);
  std::vector<NativeWindow> activations() const;
  // The windows given the focus where they stand, in order.
  std::vector<NativeWindow> focus_given() const;

 private:
  mutable std::mutex mutex_;
  NativeWindow current_ = 0;
  std::vector<NativeWindow> focus_given_;
  std::map<NativeWindow, WindowProcess> processes_;
  std::set<NativeWindow> shell_;
  std::set<NativeWindow> minimized_;
  std::set<NativeWindow> refusing_;
  std::vector<NativeWindow> activations_;
  std::map<NativeWindow, WindowClass> classes_;
  std::map<NativeWindow, int> programs_;
};

}  // namespace velorin::fake
