#pragma once
// The application handle: the platform's ports, the build's configuration, the runtime, and the
// shared state once start-up has registered it. Every handler, thread and task reaches the
// program through it.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "base/guarded.h"
#include "core/appconfig/config.h"
#include "core/hotkeys.h"
#include "core/prompts.h"
#include "platform/clock.h"
#include "platform/windows.h"

namespace velorin {

struct AppState;
struct Config;
class Executor;
class HttpClient;
struct Platform;

// The window the last capture took its text from, and that text, when the window's program held
// the highlighted selection (X11's PRIMARY) then; no window otherwise.
struct SelectionSource {
  NativeWindow window = 0;
  std::string text;
};

// Builds the shared HTTP client with its connection time limit.
using HttpClientFactory =
    std::function<std::shared_ptr<HttpClient>(std::chrono::milliseconds connect_timeout)>;

class App {
 public:
  // The ports must outlive the App.
  App(Platform& platform, const Config& config, Executor& executor, HttpClientFactory http_factory);
  // Stops and joins the threads that run for the program's life (see shut_down).
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  Platform& platform() { return platform_; }
  const Config& config() const { return config_; }
  Executor& executor() { return executor_; }
  const HttpClientFactory& http_factory() const { return http_factory_; }

  // The build-time description, handed over once by start-up before the window host is
  // connected; a second one is dropped. An App that was handed none builds its own from its
  // configuration and the compiled pages when first asked.
  void set_description(GeneratedContext description);
  const GeneratedContext& description();

  // Registered once by start-up; a second registration is dropped.
  void register_state(std::unique_ptr<AppState> state);
  bool has_state() const;
  // The registered state. Looking it up before start-up registered it is a programming error
  // and stops the program.
  AppState& state();

  // Starts a thread that runs for the program's life; `stop` fires when the App goes away.
  void start_life_thread(std::function<void(std::stop_token stop)> body);
  std::stop_token life_token() const { return life_.get_token(); }
  // Fires the life token and waits for every thread the App started. The executor's tasks may
  // still be running and still use the App: whoever owns the executor ends it after this call
  // and before the App goes away. Safe to call more than once.
  void shut_down();
  // Set once when the program begins to end: from then on a hotkey, a tray item or a page's
  // command starts nothing new. Never cleared.
  void begin_stopping() { stopping_.store(true); }
  bool stopping() const { return stopping_.load(); }
  // Starts a short-lived thread that nobody joins (a capture, an image restore). The App waits
  // for the ones still running when it goes away. False when the system could not start it.
  bool spawn_thread(std::function<void()> body);
  // Waits until every thread that spawn_thread started has ended.
  void wait_for_spawned_threads();
  // How spawn_thread starts a thread; tests hand in one that fails as the system can.
  using ThreadStarter = std::function<std::thread(std::function<void()>)>;
  void set_thread_starter(ThreadStarter starter);

  // What the hotkeys do, stored once by start-up; until then every hotkey does nothing.
  void set_hotkey_handlers(HotkeyHandlers handlers);
  HotkeyHandlers hotkey_handlers() const;

  // Values that live beside AppState for the whole process.
  PromptOverrides& prompt_overrides() { return prompt_overrides_; }
  // The time of the last warm-up that passed the rate limit.
  Guarded<std::optional<SteadyTime>>& last_warm_up() { return last_warm_up_; }
  // The time of the last left double click on the tray icon.
  Guarded<std::optional<SteadyTime>>& last_tray_click() { return last_tray_click_; }
  // Held by whoever borrows the clipboard: a capture, a paste-back or a read.
  std::atomic<bool>& clipboard_busy() { return clipboard_busy_; }
  // Where the last capture took its text from (pipeline/selection_source).
  Guarded<SelectionSource>& selection_source() { return selection_source_; }
  // Set once, when start-up has built the tray: until then it has no item to rename and no icon
  // to give up.
  bool tray_built() const { return tray_built_.load(); }
  void mark_tray_built() { tray_built_.store(true); }

 private:
  Platform& platform_;
  const Config& config_;
  Executor& executor_;
  HttpClientFactory http_factory_;
  std::once_flag description_once_;
  std::optional<GeneratedContext> description_;
  mutable std::mutex state_mutex_;
  std::unique_ptr<AppState> state_;
  mutable std::mutex hotkey_handlers_mutex_;
  HotkeyHandlers hotkey_handlers_;
  PromptOverrides prompt_overrides_;
  Guarded<std::optional<SteadyTime>> last_warm_up_;
  Guarded<std::optional<SteadyTime>> last_tray_click_;
  std::atomic<bool> clipboard_busy_{false};
  Guarded<SelectionSource> selection_source_;
  std::atomic<bool> tray_built_{false};
  std::stop_source life_;
  std::atomic<bool> stopping_{false};
  std::mutex threads_mutex_;
  std::vector<std::jthread> threads_;
  std::mutex detached_mutex_;
  std::condition_variable detached_done_;
  size_t detached_running_ = 0;
  ThreadStarter thread_starter_ = [](std::function<void()> body) {
    return std::thread(std::move(body));
  };
};

}  // namespace velorin
