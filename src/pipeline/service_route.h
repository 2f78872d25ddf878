#pragma once
// The service's generation route: the run's body to "/v1/generate" under each service base in
// turn, answered with the same event stream as the Gemini API.
#include <cstdint>
#include <stop_token>

#include "base/json.h"
#include "base/result.h"
#include "pipeline/api_error.h"
#include "pipeline/gemini/request.h"
#include "pipeline/gemini/sse.h"

namespace velorin {

class App;

// `saved` is what the body reports; it is counted as reported once a base answered with 200.
Result<StreamOutcome, ApiError> generate_via_service(App& app, HttpClient& client,
                                                     const json& proxy_body, uint64_t saved,
                                                     std::stop_token stop, const StreamSink& sink);

}  // namespace velorin
