/*
 * Builds minisign-format public keys and signature files with libsodium, from an Ed25519 key pair
 * held in memory. The constructor starts libsodium and then fills the key pair and the key id; the
 * signing and export methods only read them, so a public key and the signatures made by one object
 * carry the same id as long as key_id is left alone. Both public_key and sign_base64 wrap a whole
 * text file in a further layer of Base64.
 */
#include "support/minisign_signer.h"

#include <sodium.h>

#include <cstdio>
#include <stdexcept>

namespace velorin::testing {
namespace {

std::string key_id_hex(const std::array<uint8_t, 8>& id) {
  // minisign prints the id as a little-endian number.
  std::string out;
  char digits[3];
  // Runs from the last byte to the first, so id bytes 01 00 00 00 00 00 00 00 print as
  // "0000000000000001".
  for (size_t i = id.size(); i-- > 0;) {
    std::snprintf(digits, sizeof digits, "%02X", id[i]);
    out += digits;
  }
  return out;
}

}  // namespace

std::string base64(std::string_view bytes) {
  // The encoded length includes a terminating zero: 3 input bytes give a size of 5, and the resize
  // below leaves the 4 Base64 characters.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating zero
  return out;
}

SigningKey::SigningKey() {
  if (sodium_init() < 0) throw std::runtime_error("libsodium did not start");
  crypto_sign_ed25519_keypair(public_.data(), secret_.data());
  randombytes_buf(key_id.data(), key_id.size());
}

std::string SigningKey::public_key() const {
  // The encoded key is 42 bytes before Base64: a 2-byte algorithm tag, the 8-byte key id and the
  // 32-byte public key.
  std::string raw = "Ed";
  raw.append(reinterpret_cast<const char*>(key_id.data()), key_id.size());
  raw.append(reinterpret_cast<const char*>(public_.data()), public_.size());
  const std::string file =
      "untrusted comment: minisign public key " + key_id_hex(key_id) + "\n" + base64(raw) + "\n";
  return base64(file);
}

std::string SigningKey::sign(std::string_view data, std::string_view trusted_comment,
                             SignatureKind kind) const {
  std::string message(data);
  // Prehashed signs the 64-byte BLAKE2b hash of the data, Legacy the data itself. The tag chosen
  // below, "ED" or "Ed", has to agree with this, since it tells a verifier which message to
  // rebuild.
  if (kind == SignatureKind::Prehashed) {
    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()),
                       data.size(), nullptr, 0);
    message.assign(reinterpret_cast<const char*>(hash), sizeof hash);
  }
  unsigned char sig[crypto_sign_ed25519_BYTES];
  crypto_sign_ed25519_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                               message.size(), secret_.data());
  std::string line = kind == SignatureKind::Prehashed ? "ED" : "Ed";
  line.append(reinterpret_cast<const char*>(key_id.data()), key_id.size());
  line.append(reinterpret_cast<const char*>(sig), sizeof sig);

  // The second signature covers the 64 raw bytes of the first followed by the trusted comment.
  // This binds the comment to this one signature, so altering either makes the check fail.
  std::string global_message(reinterpret_cast<const char*>(sig), sizeof sig);
  global_message.append(trusted_comment);
  unsigned char global[crypto_sign_ed25519_BYTES];
  crypto_sign_ed25519_detached(global, nullptr,
                               reinterpret_cast<const unsigned char*>(global_message.data()),
                               global_message.size(), secret_.data());
  return "untrusted comment: signature from minisign secret key\n" + base64(line) +
         "\ntrusted comment: " + std::string(trusted_comment) + "\n" +
         base64(std::string_view(reinterpret_cast<const char*>(global), sizeof global)) + "\n";
}

std::string SigningKey::sign_base64(std::string_view data, std::string_view trusted_comment,
                                    SignatureKind kind) const {
  return base64(sign(data, trusted_comment, kind));
}

}  // namespace velorin::testing
