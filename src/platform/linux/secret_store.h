#pragma once
// Credentials in the desktop's Secret Service (GNOME Keyring, KWallet) through libsecret. There
// is no fallback to a file: without a running service reads fail and writes report why.
#include <memory>
#include <string>

#include "platform/credentials.h"

namespace velorin::linux_desktop {

class SecretStore final : public CredentialStore {
 public:
  // `schema_name` is the application identifier; every item carries it with the attributes
  // "target" and "user".
  explicit SecretStore(std::string schema_name, std::string user = "Velorin");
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
  std::unique_ptr<Schema> schema_;
};

}  // namespace velorin::linux_desktop
