#pragma once
// Turning a captured text (or screen area) and a mode into a running request: where the answer
// goes, the announcement, the key, the system text, the user text and the service's body.
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>

#include "base/json.h"
#include "core/mode_table.h"
#include "core/run_types.h"
#include "pipeline/gemini/request.h"

namespace velorin {

class App;

enum class Route : uint8_t {
  Direct,   // the Gemini API with the user's own key
  Service,  // the service's generation route
};

// Everything a run task needs; the task owns it.
struct RunJob {
  App* app = nullptr;
  uint64_t run_id = 0;
  std::stop_source token;
  // The run as asked, its place settled (where the answer goes, as the mode's output allows);
  // its image has gone into `request` and `proxy_body`.
  RunRequest asked;
  GeminiRequest request;                 // with the user's key, empty for the service's route
  std::optional<std::string> page_text;  // the link's page text, once read
  std::optional<std::string> link;
  json proxy_body;
  uint64_t saved = 0;  // the seconds `proxy_body` reports
  Route route = Route::Service;

  // The text the answer is for: the link's page once read, else the text asked about.
  const std::string& input() const { return page_text ? *page_text : asked.text; }
};

inline constexpr const char* kRunModel = "gemini-3.5-flash-lite";

// A run whose key could not be read because the keyring did not answer in time.
inline constexpr const char* kKeyringSilentTitle = "The keyring did not answer";
inline constexpr const char* kKeyringSilentMessage =
    "Velorin could not read your Gemini key. Unlock the keyring (or finish its prompt) and try "
    "again.";

// Starts a run and returns at once; failures reach the result window as "run:error".
void start_run(App& app, RunRequest asked);
// Everything start_run does before it hands the job to the run task: nothing when the run
// already ended.
std::optional<RunJob> prepare_run(App& app, RunRequest asked);

std::string build_user_text(Mode mode, const std::string& text, const RunOptions& options);
// The mode's system text with its placeholders filled in; `base` is the prompt in force.
std::string build_system_text(Mode mode, std::string base, AnswerLanguage language, WallTime now);
// "%Y-%m-%d (%A)" in the local time zone, the weekday in English.
std::string local_date_and_weekday(WallTime now);
std::string local_date(WallTime now);

// The run's route: the Gemini API when a key is stored, otherwise the service.
inline Route route_for(const std::string& api_key) {
  return api_key.empty() ? Route::Service : Route::Direct;
}

}  // namespace velorin
