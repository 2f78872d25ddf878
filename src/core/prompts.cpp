#include "core/prompts.h"

#include <fmt/format.h>

#include <cstdio>
#include <mutex>

#include "base/executor.h"
#include "base/json.h"
#include "base/text.h"
#include "core/app.h"
#include "core/service.h"
#include "platform/files.h"
#include "platform/platform.h"

namespace velorin {
namespace {

using namespace std::chrono_literals;

constexpr size_t kMaxPromptBytes = 20000;
// The largest set taken from the service, and so the largest cache read back.
constexpr size_t kMaxPromptSetBytes = 4u << 20;
constexpr size_t kMinPromptChars = 20;
// Keys that are no mode id are kept up to this many; a set may hold any number, and the rest
// are ignored.
constexpr size_t kMaxUnknownPromptKeys = 32;

}  // namespace

std::optional<std::string> PromptOverrides::find(Mode mode) const {
  std::shared_lock lock(overrides_mutex_);
  if (!overrides_) return std::nullopt;
  auto it = overrides_->find(mode);
  if (it == overrides_->end()) return std::nullopt;
  return it->second;
}

bool PromptOverrides::applied() const {
  std::shared_lock lock(overrides_mutex_);
  return overrides_.has_value();
}

std::string PromptOverrides::version() const {
  std::shared_lock lock(version_mutex_);
  return version_;
}

void PromptOverrides::apply(const PromptSet& set) {
  std::map<Mode, std::string> map;
  for (const auto& [key, text] : set.prompts) {
    auto mode = parse_mode_key(key);
    if (!mode) continue;
    if (text.size() > kMaxPromptBytes) continue;
    if (count_code_points(trim_unicode_space(text)) < kMinPromptChars) continue;
    map[*mode] = text;
  }
  {
    std::unique_lock lock(overrides_mutex_);
    overrides_ = std::move(map);
  }
  std::unique_lock lock(version_mutex_);
  version_ = set.version;
}

Result<PromptSet> read_prompt_set(std::string_view bytes) {
  // Read into sorted maps, which stay fast for any number of keys; the order of the prompts'
  // keys comes from the parser as it meets them.
  std::string outer_key;
  std::vector<std::string> prompt_keys;
  auto parsed = parse_strict<json>(bytes, [&](int depth, const std::string& key) {
    if (depth == 1) {
      outer_key = key;
    } else if (depth == 2 && outer_key == "prompts") {
      prompt_keys.push_back(key);
    }
  });
  if (!parsed) return fail("invalid type: expected struct PromptSet: " + parsed.error());
  const json& value = *parsed;
  if (!value.is_object()) return fail("invalid type: expected struct PromptSet");
  auto version = value.find("version");
  auto prompts = value.find("prompts");
  if (version == value.end()) return fail("missing field `version`");
  if (prompts == value.end()) return fail("missing field `prompts`");
  if (!version->is_string()) return fail("invalid type for `version`: expected a string");
  if (!prompts->is_object()) return fail("invalid type for `prompts`: expected a map");
  for (const auto& text : *prompts) {
    if (!text.is_string()) return fail("invalid type in `prompts`: expected a string");
  }
  PromptSet set;
  set.version = version->get<std::string>();
  size_t unknown = 0;
  for (const std::string& key : prompt_keys) {
    if (!parse_mode_key(key) && unknown++ >= kMaxUnknownPromptKeys) continue;
    auto text = prompts->find(key);
    if (text == prompts->end()) continue;  // a key of an object nested in another member
    set.prompts.emplace_back(key, text->get<std::string>());
  }
  return set;
}

std::string write_prompt_set(const PromptSet& set) {
  ordered_json out = ordered_json::object();
  out["version"] = set.version;
  ordered_json prompts = ordered_json::object();
  for (const auto& [key, text] : set.prompts) prompts[key] = text;
  out["prompts"] = std::move(prompts);
  return dump_compact(out);
}

void apply_cached_prompt_set(PromptOverrides& overrides, const std::filesystem::path& path) {
  // Read at start on the main thread: a regular file only, opened without blocking (a named
  // pipe in its place would wait for a writer), and no larger than a set the service may send.
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec || size > kMaxPromptSetBytes) return;
  std::string bytes;
  if (read_regular_file(path, bytes) != FileRead::Ok || bytes.size() > kMaxPromptSetBytes) return;
  auto set = read_prompt_set(bytes);
  if (set) overrides.apply(*set);
}

void fetch_prompts_once(App& app, HttpClient& client, const std::filesystem::path& path) {
  HttpRequest request;
  request.method = "GET";
  request.total_timeout = 15s;
  auto response = request_service_bases(app, client, "/prompts.json", request, app.life_token(),
                                        kMaxPromptSetBytes);
  if (!response || response->head.status >= 400) return;
  auto set = read_prompt_set(response->body);
  if (!set || set->prompts.empty()) return;
  PromptOverrides& overrides = app.prompt_overrides();
  if (set->version == overrides.version()) return;
  overrides.apply(*set);

  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  // A cache that cannot be written is fetched again next time.
  (void)replace_file(path, write_prompt_set(*set), 0644);
}

void start_prompt_fetch(App& app, std::shared_ptr<HttpClient> client, std::filesystem::path path) {
  app.executor().spawn([&app, client = std::move(client), path = std::move(path)] {
    Clock& clock = app.platform().clock;
    const std::stop_token stop = app.life_token();
    if (!clock.sleep_for(5s, stop)) return;
    for (;;) {
      fetch_prompts_once(app, *client, path);
      if (!clock.sleep_for(3h, stop)) return;
    }
  });
}

}  // namespace velorin
