#include "core/credentials.h"

#include "base/text.h"
#include "core/app_state.h"
#include "platform/credentials.h"

namespace velorin {

std::optional<std::string> read_credential(CredentialStore& store, std::string_view target) {
  CredentialRead read = store.read(std::string(target));
  if (read.status != CredentialRead::Status::Found || !is_valid_utf8(read.value))
    return std::nullopt;
  return std::move(read.value);
}

Status<> write_credential(CredentialStore& store, std::string_view target,
                          const std::string& value) {
  return store.write(std::string(target), value);
}

void reconcile_install_id(AppState& state, CredentialStore& store) {
  // Held throughout, including the save, so no other change of the settings interleaves.
  auto settings = state.settings.lock();
  const CredentialRead read = store.read(std::string(kInstallIdTarget));
  switch (read.status) {
    case CredentialRead::Status::Error:
      return;
    case CredentialRead::Status::Found:
      if (read.value.size() == kInstallIdLength && is_valid_utf8(read.value)) {
        if (read.value != settings->install_id) {
          settings->install_id = read.value;
          (void)write_settings(*settings, state.settings_path);
        }
        return;
      }
      break;
    case CredentialRead::Status::NotFound:
      break;
  }
  (void)write_credential(store, kInstallIdTarget, settings->install_id);
}

}  // namespace velorin
