/*
 * Gives each route of the service a script with its own fallback and registers it under
 * "/velorin". Since that prefix is repeated in base(), the routes and requests_to, a change to it
 * must be made in all of them.
 */
#include "support/fake_service.h"

namespace velorin::testing {

FakeService::FakeService()
    : generate_(ScriptedResponse::json(
          500, R"({"error":{"code":"internal","message":"no scripted answer"}})")),
      ping_(ScriptedResponse::text(200, "")),
      saved_(ScriptedResponse::text(204, "")),
      prompts_(ScriptedResponse::text(404, "not found")),
      update_manifest_(ScriptedResponse::text(404, "not found")) {
  server_.route("POST", "/velorin/v1/generate", generate_);
  server_.route("GET", "/velorin/v1/ping", ping_);
  server_.route("POST", "/velorin/v1/saved", saved_);
  server_.route("GET", "/velorin/prompts.json", prompts_);
  server_.route("GET", "/velorin/updates/latest.json", update_manifest_);
}

std::string FakeService::base() const {
  return server_.origin() + "/velorin";
}

std::vector<RecordedRequest> FakeService::requests_to(std::string_view route) const {
  const std::string path = "/velorin" + std::string(route);
  std::vector<RecordedRequest> matching;
  // The whole path must match: "/v1/ping" finds "/velorin/v1/ping" but nothing below it.
  for (auto& request : server_.requests())
    if (request.path == path) matching.push_back(std::move(request));
  return matching;
}

}  // namespace velorin::testing
