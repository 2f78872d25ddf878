#include "core/credentials.h"

#include "base/text.h"
#include "core/app_state.h"
#include "core/settings_state.h"
#include "platform/credentials.h"

namespace velorin {

std::optional<std::string> read_credential_value(CredentialRead read) {
  if (read.status != CredentialRead::Status::Found || !is_valid_utf8(read.value))
    return std::nullopt;
  return std::move(read.value);
}

std::optional<std::string> read_credential(CredentialStore& store, std::string_view target) {
  return read_credential_value(store.read(std::string(target)));
}

Status<> write_credential(CredentialStore& store, std::string_view target,
                          const std::string& value) {
  return store.write(std::string(target), value);
}

void reconcile_install_id(AppState& state, CredentialStore& store) {
  // The keyring is asked without the settings lock: it may take seconds to answer, and runs and
  // commands must not wait for it meanwhile.
  const CredentialRead read = store.read(std::string(kInstallIdTarget));
  std::string ours;
  switch (read.status) {
    case CredentialRead::Status::Error:
      // A keyring that failed or did not answer in time says nothing about what it holds.
      return;
    case CredentialRead::Status::Found:
      if (read.value.size() == kInstallIdLength && is_valid_utf8(read.value)) {
        // Held across the save, so no other change of the settings interleaves.
        (void)change_settings(state, [&read](Settings& settings) {
          if (read.value == settings.install_id) return false;
          settings.install_id = read.value;
          return true;
        });
        return;
      }
      break;
    case CredentialRead::Status::NotFound:
      break;
  }
  ours = state.settings.lock()->install_id;
  (void)write_credential(store, kInstallIdTarget, ours);
}

}  // namespace velorin
