#include "pipeline/mode_hotkey.h"

#include <utility>

#include "base/executor.h"
#include "core/app.h"
#include "core/app_state.h"
#include "core/credentials.h"
#include "core/focus.h"
#include "core/service.h"
#include "pipeline/capture.h"
#include "pipeline/gemini/warmup.h"
#include "pipeline/result_relay.h"
#include "pipeline/run_start.h"
#include "platform/platform.h"

namespace velorin {
namespace {

using namespace std::chrono_literals;

bool owned_by_us(App& app, NativeWindow window) {
  if (window == 0) return false;
  auto process = app.platform().foreground.process_of(window);
  return process && process->ours;
}

// The root of the Gemini API's host: scheme and host, then "/".
std::string gemini_root(const std::string& base) {
  const size_t scheme = base.find("://");
  if (scheme == std::string::npos) return base;
  const size_t path = base.find('/', scheme + 3);
  return (path == std::string::npos ? base : base.substr(0, path)) + "/";
}

}  // namespace

void warm_up(App& app) {
  Clock& clock = app.platform().clock;
  {
    auto last = app.last_warm_up().lock();
    const SteadyTime now = clock.now();
    if (*last && now - **last < 20s) return;
    *last = now;
  }
  // The same choice as a run's route: the Gemini API when a key is stored, else the service.
  // The keyring is asked on the runtime, never on the main thread that the hotkey runs on: a
  // locked keyring's prompt would hold the main loop.
  std::string gemini = gemini_root(app.config().gemini_api_base);
  std::string service = api_bases(app).front() + "/v1/ping";
  std::shared_ptr<HttpClient> client = app.state().http_client;
  app.executor().spawn([&app, client, gemini = std::move(gemini), service = std::move(service),
                        stop = app.life_token()] {
    const bool has_key = read_credential(app.platform().credentials, kApiKeyTarget).has_value();
    // Quitting ends the request at once instead of waiting out its time limit.
    warm_up_request(*client, has_key ? gemini : service, stop);
  });
}

void on_mode_hotkey(App& app, Mode mode) {
  AppState& state = app.state();
  if (state.paused.load()) return;
  warm_up(app);
  Foreground& foreground = app.platform().foreground;
  const NativeWindow front = foreground.current();
  if (front != 0 && !owned_by_us(app, front)) state.target_window.store(front);
  (void)begin_run(state.runner);
  CaptureJob job{&app, state.target_window.load(), owned_by_us(app, foreground.current()), mode};
  app.spawn_thread([job] { capture_thread(job); });
}

void capture_thread(CaptureJob job) {
  App& app = *job.app;
  if (job.own_window_in_front && job.target != 0) {
    activate_window(app, job.target);
    app.platform().clock.sleep_for(80ms);
  }
  auto captured = capture_selection(app);
  if (!captured) {
    switch (captured.error()) {
      case CaptureError::Busy:
        return;
      case CaptureError::KeysHeld:
        report_no_text(app, job.mode, kKeysHeldTitle, kKeysHeldMessage);
        return;
      case CaptureError::NoText:
        report_no_text(app, job.mode, kNoTextTitle, kNoTextMessage);
        return;
    }
  }
  const Settings settings = settings_snapshot(app.state());
  auto entry = settings.modes.find(job.mode);
  const Place place = entry != settings.modes.end() ? entry->second.place : Place::Window;
  begin_captured_run(app, job.mode, std::move(*captured), RunOptions{}, place);
}

void begin_captured_run(App& app, Mode mode, std::string text, RunOptions options, Place place) {
  std::optional<std::string> image;
  if (text.empty())
    image = std::exchange(app.state().menu_session.lock()->pending_image, std::nullopt);
  start_run(app, RunRequest{.mode = mode,
                            .text = std::move(text),
                            .options = std::move(options),
                            .place = place,
                            .image = std::move(image)});
}

}  // namespace velorin
