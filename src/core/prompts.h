#pragma once
// Prompt sets from the service: fetched every three hours, cached as "prompts.json", and turned
// into the overrides that a run consults before the built-in prompt of its mode.
#include <filesystem>
#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/mode.h"
#include "net/http.h"

namespace velorin {

class App;

struct PromptSet {
  std::string version;
  // In the order the text held them; keys that are not mode ids are kept and skipped on apply.
  std::vector<std::pair<std::string, std::string>> prompts;
};

// Process-wide: the overrides in force and the version they came from, each behind its own
// read-write lock.
class PromptOverrides {
 public:
  // The override for `mode`, when a set was applied and it covers the mode.
  std::optional<std::string> find(Mode mode) const;
  bool applied() const;
  std::string version() const;
  void apply(const PromptSet& set);

 private:
  mutable std::shared_mutex overrides_mutex_;
  std::optional<std::map<Mode, std::string>> overrides_;
  mutable std::shared_mutex version_mutex_;
  std::string version_;
};

Result<PromptSet> read_prompt_set(std::string_view bytes);
std::string write_prompt_set(const PromptSet& set);  // compact, "version" first

// Applies "prompts.json" when it can be read and parsed; any failure leaves the overrides alone.
void apply_cached_prompt_set(PromptOverrides& overrides, const std::filesystem::path& path);

// One pass of the fetch: ask the service bases in order, apply and cache a new set.
void fetch_prompts_once(App& app, HttpClient& client, const std::filesystem::path& path);
// Runs for the life of the program: the first pass 5 s after start, then three hours after the
// end of each pass.
void start_prompt_fetch(App& app, std::shared_ptr<HttpClient> client, std::filesystem::path path);

}  // namespace velorin
