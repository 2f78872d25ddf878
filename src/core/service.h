#pragma once
// The program's own web service: its two base addresses, tried in order, and the report of the
// time the user saved.
#include <cstdint>
#include <stop_token>
#include <string>
#include <vector>

#include "net/http.h"

namespace velorin {

class App;

// The base addresses, primary first; a new list for each call.
std::vector<std::string> api_bases(const App& app);

// Sends `request` to each base followed by `path` in turn, moving on only when the connection to
// a base could not be established and another base remains. Returns the first response, or the
// last error.
Result<HttpResponse, HttpError> request_service_bases(App& app, HttpClient& client,
                                                      const std::string& path, HttpRequest request,
                                                      std::stop_token stop, size_t max_body);

// True when the failure happened before a connection to the server was established.
bool is_connection_failure(const HttpError& error);

// Reports `seconds` to "/v1/saved" in the background and, once a base accepted them, adds them
// to `saved_anon_synced`. At most one report is in flight: a report asked for while another one
// runs is dropped, and its seconds go out with a later run.
void sync_saved_seconds(App& app, uint64_t seconds);

}  // namespace velorin
