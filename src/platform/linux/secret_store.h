#pragma once
// Credentials in the desktop's Secret Service (GNOME Keyring, KWallet) through libsecret. There
// is no fallback to a file: without a running service reads fail and writes report why.
#include <chrono>
#include <memory>
#include <string>

#include "platform/credentials.h"

namespace velorin::linux_desktop {

class SecretStore final : public CredentialStore {
 public:
  // `schema_name` is the application identifier; every item carries it with the attributes
  // "target" and "user".
  // Every call ends within `limit`: a keyring that waits on its unlock prompt, or a service that
  // never answers, is reported as an error (never as a missing item).
  explicit SecretStore(std::string schema_name, std::string user = "Velorin",
                       std::chrono::milliseconds limit = std::chrono::seconds(4));
  ~SecretStore() override;
  SecretStore(const SecretStore&) = delete;
  SecretStore& operator=(const SecretStore&) = delete;

  CredentialRead read(const std::string& target) override;
  Status<> write(const std::string& target, const std::string& value) override;
  Status<> remove(const std::string& target) override;

 private:
  struct Schema;
  std::string schema_name_;
  std::string user_;
  std::chrono::milliseconds limit_;
  std::shared_ptr<Schema> schema_;
};

}  // namespace velorin::linux_desktop
