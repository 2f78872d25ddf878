#pragma once
// Two small services of the Gemini client: a request that opens the connection ahead of a run,
// and the choice of models that the model list offers.
#include <chrono>
#include <stop_token>
#include <string>
#include <vector>

#include "base/json.h"
#include "net/http.h"

namespace velorin {

inline constexpr std::chrono::seconds kWarmUpTimeout{5};

// Sends one HEAD request to `url` (within 5 s, no headers of its own, redirects not followed)
// and drops whatever comes back, so that the run's own request finds the connection open. An
// address that is not an http or https address is dropped without a request. Blocks until the
// response head, a failure, the time-out or `stop`: spawn it as a task of its own.
void warm_up_request(HttpClient& http, std::string url, std::stop_token stop = {});

// The identifiers (names without "models/") of the elements of a model list's "models" array
// that can generate content and are flash models for text, in the API's order. Anything but
// an array gives none.
std::vector<std::string> filter_models(const json& models);

}  // namespace velorin
