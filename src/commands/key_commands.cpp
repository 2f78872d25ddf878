#include "commands/key_commands.h"

#include <algorithm>

#include "core/app.h"
#include "core/credentials.h"
#include "core/windows.h"
#include "pipeline/capture.h"

namespace velorin {
namespace {

constexpr std::string_view kHintBullets =
    "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022";  // eight U+2022
constexpr size_t kHintTail = 4;
constexpr std::string_view kNoKeyStored = "No API key is stored";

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
  if (!is_white_space_only(head) || !is_white_space_only(tail)) return std::nullopt;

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

Result<ordered_json> finish_onboarding(App& app, const CommandInput&) {
  AppState& state = app.state();
  {
    auto settings = state.settings.lock();
    settings->onboarded = true;
    // Unsaved, onboarding is done for this run of the program only.
    (void)write_settings(*settings, state.settings_path);
  }
  WindowHost& windows = app.platform().windows;
  const std::string label = "onboarding";
  if (windows.exists(label)) {
    // A close request, so the window-event rule decides, as when the user closes it.
    WindowEvent event{WindowEventKind::CloseRequested};
    on_window_event(app, label, event);
    if (!event.prevent_close) (void)windows.destroy(label);
  }
  return ordered_json(nullptr);
}

Result<ordered_json> app_version(App& app, const CommandInput&) {
  return ordered_json(app.config().version);
}

}  // namespace velorin
