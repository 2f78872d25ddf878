/*
 * Holds two independent helpers for the time before a generation request: one sends a HEAD request
 * so that a connection is already open, the other picks the usable model ids from the API's model
 * list.
 */
#include "pipeline/gemini/warmup.h"

#include <array>
#include <string_view>

#include "base/text.h"

namespace velorin {
namespace {

// "http://" or "https://" (any case) followed by a host.
bool is_web_address(std::string_view url) {
  const std::string lower = ascii_lower(url.substr(0, 8));
  size_t rest = 0;
  if (lower.starts_with("https://"))
    rest = 8;
  else if (lower.starts_with("http://"))
    rest = 7;
  else
    return false;
  if (rest >= url.size() || url.find_first_of("/?#@", rest) == rest) return false;
  for (char c : url)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return false;
  return true;
}

bool lists_generate_content(const json& model) {
  auto methods = model.find("supportedGenerationMethods");
  if (methods == model.end() || !methods->is_array()) return false;
  for (const json& method : *methods)
    if (method.is_string() && method.get_ref<const std::string&>() == "generateContent")
      return true;
  return false;
}

}  // namespace

// Best effort: an unsuitable address sends nothing, and the outcome of the request is dropped.
void warm_up_request(HttpClient& http, std::string url, std::stop_token stop) {
  if (!is_web_address(url)) return;
  HttpRequest request;
  request.method = "HEAD";
  request.url = std::move(url);
  request.follow_redirects = false;
  request.total_timeout = kWarmUpTimeout;
  // Only the head is wanted; ending at it leaves the connection to the pool.
  HttpSink sink{[](const HttpHead&) { return false; }, [](std::string_view) { return false; }};
  (void)http.stream(request, sink, stop);
}

std::vector<std::string> filter_models(const json& models) {
  static constexpr std::array<std::string_view, 5> kExcluded = {"tts", "image", "omni", "audio",
                                                                "live"};
  std::vector<std::string> ids;
  if (!models.is_array()) return ids;
  for (const json& model : models) {
    if (!model.is_object() || !lists_generate_content(model)) continue;
    auto name = model.find("name");
    if (name == model.end() || !name->is_string()) continue;
    // A view into `models`; the id is copied only when it is kept.
    std::string_view id = name->get_ref<const std::string&>();
    while (id.starts_with("models/")) id.remove_prefix(7);
    if (id.find("flash") == std::string_view::npos) continue;
    bool excluded = false;
    // Words match anywhere in the id, case-sensitively: "x-flash-lite" stays, "x-flash-live" goes.
    for (std::string_view word : kExcluded) excluded = excluded || id.find(word) != id.npos;
    if (!excluded) ids.emplace_back(id);
  }
  return ids;
}

}  // namespace velorin
