#pragma once
// The stored Gemini API key as the key form and onboarding see it (never the key itself, only
// whether there is one and its masked tail), the key test of the clipboard watcher and the end of
// onboarding.
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "commands/args.h"

namespace velorin {

class App;

struct SetApiKeyArgs {
  std::string key;  // as the form sends it, untrimmed
};

// Every Gemini API key Google issues begins with these four characters.
inline constexpr std::string_view kGeminiKeyPrefix = "AIza";
inline constexpr size_t kGeminiKeyLength = 39;

// The text, without surrounding Unicode white space, when it has the shape of a Gemini API key:
// 39 characters, the key prefix first, only ASCII letters, digits, "-" and "_".
std::optional<std::string> extract_gemini_key(std::string_view text);

// Eight bullets and the key's last four characters (fewer when the key is shorter).
std::string key_hint_text(std::string_view key);

Result<ordered_json> has_api_key(App& app, const CommandInput& in);
// The masked hint of the stored key, or null without one.
Result<ordered_json> key_hint(App& app, const CommandInput& in);
// Removes the stored key. Fails with "No API key is stored" when there is none, and with the
// store's message when it cannot remove it (the key then stays).
Result<ordered_json> delete_api_key(App& app, const CommandInput& in);
// The clipboard's text when it is key-shaped, else null. Nothing is stored.
Result<ordered_json> clipboard_gemini_key(App& app, const CommandInput& in);

// The text a key form sends, trimmed of Unicode white space, when it could be a key: at least
// 20 bytes and no white space inside. Only then is it worth a request.
bool has_key_shape(std::string_view trimmed);

// Trims the key, refuses what cannot be a key, proves it with one small Gemini request and
// stores it only when Google accepted it (a spent quota counts as accepted). Null, or the text
// the form shows.
Result<ordered_json> set_api_key(App& app, const CommandInput& in, const SetApiKeyArgs& args);
// The flash text models the stored key may use, ascending and without repeats.
Result<ordered_json> list_models(App& app, const CommandInput& in);

// Marks onboarding done, saves the settings and closes the onboarding window; null. A save the
// disk refuses fails with its text and leaves the window open.
Result<ordered_json> finish_onboarding(App& app, const CommandInput& in);

}  // namespace velorin
