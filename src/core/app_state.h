#pragma once
// The one record of shared application state. Each part that changes has its own lock or is
// atomic; locks are taken one at a time (the menu session before settings where both are held).
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "base/guarded.h"
#include "core/menu_session.h"
#include "core/run_types.h"
#include "core/runner.h"
#include "core/settings.h"
#include "core/update_state.h"
#include "net/http.h"
#include "net/link_client.h"
#include "platform/windows.h"

namespace velorin {

struct AppState {
  AppState(std::filesystem::path settings_path, std::shared_ptr<HttpClient> http_client,
           Settings settings)
      : settings_path(std::move(settings_path)),
        http_client(std::move(http_client)),
        settings(std::move(settings)) {}

  const std::filesystem::path settings_path;
  const std::shared_ptr<HttpClient> http_client;
  Guarded<Settings> settings;
  Guarded<Runner> runner;
  Guarded<std::optional<RunStart>> current_run;
  Guarded<ResultBuffer> result_events;
  Guarded<std::set<std::string>> no_thinking_models;
  Guarded<MenuSession> menu_session;
  std::atomic<NativeWindow> target_window{0};
  std::atomic<NativeWindow> last_foreign_window{0};
  std::atomic<bool> paused{false};
  // Counts the calls of register_hotkeys, each taken with its settings under the settings lock:
  // a registration whose number is no longer the newest grabs nothing more.
  std::atomic<uint64_t> hotkey_generation{0};
  // Counts the times the result window's page was lost with its web process: a run during which
  // it was lost is not counted as time saved.
  std::atomic<uint64_t> result_page_losses{0};
  // Counts the starts of the snip window and the ends of its picks: a start whose number
  // is no longer the newest when it comes to show the snip window shows nothing.
  std::atomic<uint64_t> snip_generation{0};
  // The client for link pages, built by the first link run; tests may put their own here first.
  Guarded<std::shared_ptr<LinkClient>> link_client;
  UpdateState updates;
};

// A copy of the settings, taken under the settings lock and released at once.
inline Settings settings_snapshot(AppState& state) {
  return state.settings.copy();
}

}  // namespace velorin
