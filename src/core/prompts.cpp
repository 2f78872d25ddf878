#include "core/prompts.h"

#include <fmt/format.h>

#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>

#include "base/json.h"
#include "base/text.h"
#include "core/app.h"
#include "core/service.h"
#include "platform/files.h"

namespace velorin {
namespace {

using namespace std::chrono_literals;

constexpr size_t kMaxPromptBytes = 20000;
constexpr size_t kMinPromptChars = 20;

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
  auto parsed = parse_strict<ordered_json>(bytes);
  if (!parsed) return fail("invalid type: expected struct PromptSet: " + parsed.error());
  const ordered_json& value = *parsed;
  if (!value.is_object()) return fail("invalid type: expected struct PromptSet");
  auto version = value.find("version");
  auto prompts = value.find("prompts");
  if (version == value.end()) return fail("missing field `version`");
  if (prompts == value.end()) return fail("missing field `prompts`");
  if (!version->is_string()) return fail("invalid type for `version`: expected a string");
  if (!prompts->is_object()) return fail("invalid type for `prompts`: expected a map");
  PromptSet set;
  set.version = version->get<std::string>();
  for (const auto& [key, text] : prompts->items()) {
    if (!text.is_string()) return fail("invalid type in `prompts`: expected a string");
    set.prompts.emplace_back(key, text.get<std::string>());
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
  std::ifstream in(path, std::ios::binary);
  if (!in) return;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) return;
  auto set = read_prompt_set(bytes.str());
  if (set) overrides.apply(*set);
}

void fetch_prompts_once(App& app, HttpClient& client, const std::filesystem::path& path) {
  HttpRequest request;
  request.method = "GET";
  request.total_timeout = 15s;
  auto response =
      request_service_bases(app, client, "/prompts.json", request, app.life_token(), 4 << 20);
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
