#pragma once
// A fake of the program's own web service on loopback, under the base path "/velorin": the
// generation route (an event stream), ping, the time-saved report, the prompt set and the update
// manifest, each answering from its own script. Every request is recorded, on any path.
#include <memory>
#include <string>
#include <vector>

#include "net/curl_client.h"
#include "support/dead_ports.h"
#include "support/loopback.h"

namespace velorin::testing {

class FakeService {
 public:
  FakeService();

  // "http://127.0.0.1:PORT/velorin", the form of a service base.
  std::string base() const;

  // POST "/v1/generate": unscripted requests get a 500 error object.
  Script& generate() { return generate_; }
  // GET or HEAD "/v1/ping": 200 with an empty body unless scripted.
  Script& ping() { return ping_; }
  // POST "/v1/saved": 204 unless scripted.
  Script& saved() { return saved_; }
  // GET "/prompts.json": 404 unless scripted.
  Script& prompts() { return prompts_; }
  // GET "/updates/latest.json": 404 unless scripted.
  Script& update_manifest() { return update_manifest_; }

  std::vector<RecordedRequest> requests() const { return server_.requests(); }
  // The recorded requests whose path is the base followed by `route` ("/v1/saved").
  std::vector<RecordedRequest> requests_to(std::string_view route) const;

  LoopbackServer& server() { return server_; }

 private:
  Script generate_;
  Script ping_;
  Script saved_;
  Script prompts_;
  Script update_manifest_;
  LoopbackServer server_;  // last: it stops before the scripts go
};

// For the requests that try the service's bases in turn: a base that refuses connections, two
// fake services, and the real engine, made after the servers so that it goes first.
struct ServiceBases {
  RefusingPort refused;
  FakeService primary;
  FakeService fallback;
  std::shared_ptr<HttpClient> curl = make_curl_client();
};

}  // namespace velorin::testing
