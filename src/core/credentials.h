#pragma once
// The two secrets of the program in the system's credential store: the user's Gemini API key
// and the install identifier, which also lives in "settings.json" so that either copy can
// restore the other.
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/credentials.h"

namespace velorin {

struct AppState;

inline constexpr std::string_view kApiKeyTarget = "Velorin/gemini-api-key";
inline constexpr std::string_view kInstallIdTarget = "Velorin/install-id";
// Length of the identifiers the program makes (a UUID in its text form).
inline constexpr size_t kInstallIdLength = 36;

// The stored value exactly as stored, or nothing when there is none, it cannot be read, or it
// is not UTF-8 text.
std::optional<std::string> read_credential(CredentialStore& store, std::string_view target);
// The same for a read already made.
std::optional<std::string> read_credential_value(CredentialRead read);
// Creates or replaces the value, byte for byte; fails with the store's own message.
Status<> write_credential(CredentialStore& store, std::string_view target,
                          const std::string& value);

// Makes the settings' install identifier and the stored one agree, at start-up: a stored
// identifier of the right length wins (and is saved to the settings file); otherwise the
// settings' one is stored. A store that fails to answer changes nothing, so a keyring that is
// still locked at login cannot cost the installation its identifier.
void reconcile_install_id(AppState& state, CredentialStore& store);

}  // namespace velorin
