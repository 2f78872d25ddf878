#pragma once
// Key pairs and signatures in the minisign format, made here with libsodium, so that tests
// sign their own packages the way a maker's `minisign -S` does.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace velorin::testing {

enum class SignatureKind { Prehashed, Legacy };

class SigningKey {
 public:
  SigningKey();  // a fresh key pair with a random key id

  // Base64 of the public-key file, as a build takes it.
  std::string public_key() const;
  // The text of a signature file over `data` with `trusted_comment`.
  std::string sign(std::string_view data, std::string_view trusted_comment,
                   SignatureKind kind = SignatureKind::Prehashed) const;
  // The same, in the Base64 form a manifest carries.
  std::string sign_base64(std::string_view data, std::string_view trusted_comment,
                          SignatureKind kind = SignatureKind::Prehashed) const;

  std::array<uint8_t, 8> key_id{};

 private:
  std::array<uint8_t, 32> public_{};
  std::array<uint8_t, 64> secret_{};
};

std::string base64(std::string_view bytes);

}  // namespace velorin::testing
