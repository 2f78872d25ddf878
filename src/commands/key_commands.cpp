#include "commands/key_commands.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "base/text.h"
#include "core/app.h"
#include "core/app_state.h"
#include "core/credentials.h"
#include "core/settings_state.h"
#include "core/windows.h"
#include "pipeline/api_error.h"
#include "pipeline/capture.h"
#include "pipeline/gemini/request.h"
#include "pipeline/gemini/warmup.h"
#include "platform/platform.h"

namespace velorin {
namespace {

constexpr std::string_view kHintBullets =
    "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022";  // eight U+2022
constexpr size_t kHintTail = 4;
constexpr std::string_view kNoKeyStored = "No API key is stored";

constexpr size_t kMinKeyBytes = 20;
// The key test is always the same small request to the same model, whatever model runs use.
constexpr std::string_view kKeyTestModel = "gemini-3.5-flash-lite";
constexpr std::string_view kEmptyTestAnswer = "tu\u0161\u010Dias atsakymas";
constexpr std::chrono::seconds kModelListTimeout{15};

// "aistudio.google.com/apikey": the host of the configured key page and "/apikey", the short
// form people can read and type.
std::string key_page_short(std::string_view page) {
  if (const size_t scheme = page.find("://"); scheme != page.npos) page.remove_prefix(scheme + 3);
  return std::string(page.substr(0, page.find_first_of("/?#"))) + "/apikey";
}

Result<ordered_json> store_key(App& app, const std::string& key) {
  Status<> stored = write_credential(app.platform().credentials, kApiKeyTarget, key);
  if (!stored) return fail(stored.error());
  return ordered_json(nullptr);
}

bool is_ascii_blank(unsigned char c) {
  return c == ' ' || (c >= 0x09 && c <= 0x0D);
}

bool is_key_character(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

}  // namespace

std::optional<std::string> extract_gemini_key(std::string_view text) {
  // A key is ASCII, so the trimmed text must start and end at an ASCII byte that is no blank;
  // what lies outside those must be white space, or the trimmed text starts or ends with a
  // character that is no key character. ASCII bytes never occur inside a UTF-8 sequence.
  auto is_edge = [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b < 0x80 && !is_ascii_blank(b);
  };
  const auto first = std::find_if(text.begin(), text.end(), is_edge);
  if (first == text.end()) return std::nullopt;
  const auto last = std::find_if(text.rbegin(), text.rend(), is_edge).base();
  const std::string_view head(text.begin(), first);
  const std::string_view tail(last, text.end());
  if (!is_unicode_blank(head) || !is_unicode_blank(tail)) return std::nullopt;

  const std::string_view key(first, last);
  if (key.size() != kGeminiKeyLength || !key.starts_with(kGeminiKeyPrefix)) return std::nullopt;
  if (!std::all_of(key.begin(), key.end(),
                   [](char c) { return is_key_character(static_cast<unsigned char>(c)); }))
    return std::nullopt;
  return std::string(key);
}

std::string key_hint_text(std::string_view key) {
  // The last four characters, counted by their first bytes (UTF-8 continuation bytes are
  // 10xxxxxx); the stored key is valid UTF-8.
  size_t start = key.size();
  for (size_t characters = 0; start > 0 && characters < kHintTail;) {
    --start;
    if ((static_cast<unsigned char>(key[start]) & 0xC0) != 0x80) ++characters;
  }
  return std::string(kHintBullets) + std::string(key.substr(start));
}

Result<ordered_json> has_api_key(App& app, const CommandInput&) {
  return ordered_json(read_credential(app.platform().credentials, kApiKeyTarget).has_value());
}

Result<ordered_json> key_hint(App& app, const CommandInput&) {
  const auto key = read_credential(app.platform().credentials, kApiKeyTarget);
  if (!key) return ordered_json(nullptr);
  return ordered_json(key_hint_text(*key));
}

Result<ordered_json> delete_api_key(App& app, const CommandInput&) {
  CredentialStore& store = app.platform().credentials;
  const std::string target(kApiKeyTarget);
  // The store treats removing nothing as success; the key form is told there was nothing.
  // A value that is no UTF-8 text still counts as stored here, so it can be removed.
  if (store.read(target).status == CredentialRead::Status::NotFound)
    return fail(std::string(kNoKeyStored));
  Status<> removed = store.remove(target);
  if (!removed) return fail(removed.error());
  return ordered_json(nullptr);
}

Result<ordered_json> clipboard_gemini_key(App& app, const CommandInput&) {
  const auto text = read_clipboard_text(app);
  if (!text) return ordered_json(nullptr);
  const auto key = extract_gemini_key(*text);
  return key ? ordered_json(*key) : ordered_json(nullptr);
}

bool has_key_shape(std::string_view trimmed) {
  if (trimmed.size() < kMinKeyBytes) return false;
  for (size_t i = 0; i < trimmed.size();) {
    char32_t c = 0;
    if (!next_code_point(trimmed, i, c)) {
      ++i;  // an invalid byte is no white space; the request decides about it
      continue;
    }
    if (is_unicode_space(c)) return false;
  }
  return true;
}

Result<ordered_json> set_api_key(App& app, const CommandInput&, const SetApiKeyArgs& args) {
  const std::string key(trim_unicode_space(args.key));
  if (!has_key_shape(key))
    return fail(fmt::format("This does not look like a key. Copy the whole key from {}.",
                            key_page_short(app.config().api_key_page)));

  GeminiRequest test;
  test.api_base = app.config().gemini_api_base;
  test.api_key = key;
  test.model = kKeyTestModel;
  test.system = "Reply with OK.";
  test.user = "Ping";
  test.thinking = true;
  bool answered = false;
  const StreamSink sink = [&answered](const StreamEvent& event) {
    if (event.kind == StreamEvent::Kind::Text) answered = true;
  };
  AppState& state = app.state();
  // Nothing cancels the test but the program's end, whose reply nobody reads.
  const auto outcome =
      stream_generate(*state.http_client, test, app.life_token(), sink, app.platform().clock);
  const ApiError empty{ApiErrorKind::Other, std::string(kEmptyTestAnswer)};
  if (outcome) {
    if (!answered) return fail(error_hint(empty));
    return store_key(app, key);
  }
  switch (outcome.error().kind) {
    // Google knows the key: it is only out of requests for now.
    case ApiErrorKind::QuotaDaily:
    case ApiErrorKind::RateLimited:
      return store_key(app, key);
    // A block reason after some answer text still means Google served the key; one that came
    // instead of any text brought no answer.
    case ApiErrorKind::Blocked:
      if (answered) return store_key(app, key);
      return fail(error_hint(empty));
    case ApiErrorKind::Empty:
      return fail(error_hint(empty));
    default:
      return fail(error_hint(outcome.error()));
  }
}

Result<ordered_json> list_models(App& app, const CommandInput&) {
  const auto key = read_credential(app.platform().credentials, kApiKeyTarget);
  if (!key) return fail("No key");

  HttpRequest request;
  request.url = app.config().gemini_api_base + "/models?pageSize=1000";
  request.headers = {{"x-goog-api-key", *key}};
  request.follow_redirects = false;
  request.total_timeout = kModelListTimeout;
  const auto response = app.state().http_client->fetch(request, app.life_token());
  if (!response) {
    const ApiErrorKind kind = response.error().kind == HttpErrorKind::Timeout
                                  ? ApiErrorKind::Timeout
                                  : ApiErrorKind::Network;
    return fail(error_hint(ApiError{kind, {}}));
  }
  if (response->head.status != 200)
    return fail(error_hint(classify_api_error(static_cast<uint16_t>(response->head.status),
                                              response->body, app.platform().clock.wall_now())));

  // The reader's own message names the line and column of a fault.
  json body;
  bool too_deep = false;
  try {
    body = json::parse(response->body, depth_limit(too_deep));
  } catch (const json::parse_error& e) {
    return fail(e.what());
  }
  if (too_deep) return fail("JSON nested too deeply");
  std::vector<std::string> names;
  if (body.is_object())
    if (auto models = body.find("models"); models != body.end()) names = filter_models(*models);
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  ordered_json reply = ordered_json::array();
  for (std::string& name : names) reply.push_back(std::move(name));
  return reply;
}

Result<ordered_json> finish_onboarding(App& app, const CommandInput&) {
  AppState& state = app.state();
  // Unsaved, onboarding would open again at the next start: the window stays and the view says
  // why, in the words a refused save of the settings uses.
  if (auto writable = settings_file_writable(state.settings_path); !writable)
    return fail(writable.error());
  if (auto written = change_settings(state, [](Settings& settings) { settings.onboarded = true; });
      !written)
    return fail("The settings could not be saved: " + written.error());
  ProgramWindows windows(app);
  if (windows.exists(WindowId::Onboarding)) {
    // A close request, so the window-event rule decides, as when the user closes it.
    WindowEvent event{WindowEventKind::CloseRequested};
    on_window_event(app, WindowId::Onboarding, event);
    if (!event.prevent_close) (void)windows.destroy(WindowId::Onboarding);
  }
  return ordered_json(nullptr);
}

}  // namespace velorin
