#include "core/service.h"

#include <atomic>
#include <memory>

#include "base/executor.h"
#include "base/json.h"
#include "core/app.h"
#include "core/app_state.h"
#include "core/settings_state.h"

namespace velorin {

using namespace std::chrono_literals;

std::vector<std::string> api_bases(const App& app) {
  return app.config().service_bases;
}

bool is_connection_failure(const HttpError& error) {
  return error.connecting;
}

Result<HttpResponse, HttpError> request_service_bases(App& app, HttpClient& client,
                                                      const std::string& path, HttpRequest request,
                                                      std::stop_token stop, size_t max_body) {
  const std::vector<std::string> bases = api_bases(app);
  HttpError last{HttpErrorKind::Connect, "no service base"};
  for (size_t i = 0; i < bases.size(); ++i) {
    request.url = bases[i] + path;
    auto response = client.fetch(request, stop, max_body);
    if (response) return response;
    last = response.error();
    if (!is_connection_failure(last) || i + 1 == bases.size()) break;
  }
  return fail(last);
}

void sync_saved_seconds(App& app, uint64_t seconds) {
  static std::atomic<bool> in_flight{false};
  bool expected = false;
  if (!in_flight.compare_exchange_strong(expected, true)) return;
  // The task owns the flag: it is released when the task ends, and also when the task never
  // runs (a runtime that goes away with it queued, or a spawn that throws), so one lost report
  // cannot stop every later one.
  std::shared_ptr<void> release(nullptr, [](void*) { in_flight.store(false); });
  app.executor().spawn([&app, seconds, release = std::move(release)] {
    HttpRequest request;
    request.method = "POST";
    request.headers = {{"content-type", "application/json"}};
    request.body = dump_compact(json{{"seconds", seconds}});
    request.total_timeout = 15s;
    auto response = request_service_bases(app, *app.state().http_client, "/v1/saved", request,
                                          app.life_token(), 1 << 20);
    if (!response) return;
    const int status = response->head.status;
    if (status < 200 || status > 299) return;
    (void)change_settings(app.state(),
                          [seconds](Settings& settings) { settings.saved_anon_synced += seconds; });
  });
}

}  // namespace velorin
