#include "pipeline/service_route.h"

#include <algorithm>

#include "core/app.h"
#include "core/app_state.h"
#include "core/service.h"
#include "core/settings_state.h"
#include "platform/platform.h"

namespace velorin {
namespace {

using namespace std::chrono_literals;

// The service's own refusal of an input that is too long: {"error": {"code": "too_long", ...}}.
std::optional<ApiError> too_long_error(const std::string& body) {
  auto parsed = parse_strict(body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto error = parsed->find("error");
  if (error == parsed->end() || !error->is_object()) return std::nullopt;
  auto code = error->find("code");
  if (code == error->end() || !code->is_string() || code->get<std::string>() != "too_long")
    return std::nullopt;
  auto message = error->find("message");
  return ApiError{ApiErrorKind::TooLong, message != error->end() && message->is_string()
                                             ? message->get<std::string>()
                                             : std::string()};
}

void count_saved_as_reported(App& app, uint64_t saved) {
  if (saved == 0) return;
  AppState& state = app.state();
  // Two overlapping runs may report the same seconds; never claim more than was saved.
  (void)change_settings(state, [saved](Settings& settings) {
    settings.saved_synced = std::min(settings.saved_synced + saved, settings.saved_seconds);
  });
}

}  // namespace

Result<StreamOutcome, ApiError> generate_via_service(App& app, HttpClient& client,
                                                     const json& proxy_body, uint64_t saved,
                                                     std::stop_token stop, const StreamSink& sink) {
  Clock& clock = app.platform().clock;
  const SteadyTime deadline = clock.now() + 30s;
  const std::vector<std::string> bases = api_bases(app);

  HttpRequest request;
  request.method = "POST";
  request.headers = {{"content-type", "application/json"}};
  request.body = dump_compact(proxy_body);
  request.chunk_timeout = 60s;

  for (size_t i = 0; i < bases.size(); ++i) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock.now());
    if (left <= 0ms) return fail(ApiError{ApiErrorKind::Timeout, ""});
    request.url = bases[i] + "/v1/generate";
    request.head_timeout = left;
    SseExchange exchange = exchange_sse(client, request, stop, sink, clock);
    switch (exchange.end) {
      case SseExchange::End::Done:
        count_saved_as_reported(app, saved);
        return StreamOutcome{{}, exchange.truncated};
      case SseExchange::End::Cancelled:
        // A run cancelled before the head, or while its stream was read, ends as a success, so
        // the seconds it carried count as reported; a cancel while a refusal was read does not.
        if (exchange.status == 0 || exchange.status == 200) count_saved_as_reported(app, saved);
        return StreamOutcome{{}, false};
      case SseExchange::End::Refused:
        if (auto too_long = too_long_error(exchange.body)) return fail(*too_long);
        return fail(classify_api_error(exchange.status, exchange.body, clock.wall_now()));
      case SseExchange::End::Failed:
        if (exchange.connecting && i + 1 < bases.size()) continue;
        return fail(exchange.error);
    }
  }
  return fail(ApiError{ApiErrorKind::Network, ""});
}

}  // namespace velorin
