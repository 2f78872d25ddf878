/*
 * Decodes the build's update key and a package's signature file, and checks package bytes against
 * the two. Both texts pass through the same line splitter and Base64 decoder, and their lengths
 * are checked before a field is read by its offset. The verification goes from form to algorithm,
 * key id, data signature and trusted comment, and hands out the comment only after both signatures
 * hold.
 */
#include "commands/update/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace velorin {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";
// Algorithm (2 bytes), key id (8) and Ed25519 key (32), 42 in all; a signature has the same first
// two fields and then 64 bytes, 74 in all.
constexpr size_t kKeyBytes = 2 + 8 + 32;
constexpr size_t kSigBytes = 2 + 8 + 64;

bool sodium_ready() {
  // Runs once, also with several threads calling; a failed start is remembered and not tried
  // again. sodium_init gives 1 when the library was already started, so only a negative result
  // counts as failure.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// The file's lines without their line ends; a last line end is optional.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into `text`, which must outlive them.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

}  // namespace

std::optional<std::string> decode_base64(std::string_view text) {
  if (!sodium_ready()) return std::nullopt;
  // Four characters give at most three bytes, and the extra 3 cover a remainder: a key line of 56
  // characters gets 45 bytes of room and is cut to 42 below.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  size_t length = 0;
  // Without an end pointer libsodium refuses any text it did not consume whole.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  out.resize(length);
  return out;
}

Result<MinisignPublicKey> read_minisign_public_key(std::string_view base64_file) {
  if (!sodium_ready()) return fail("the signature library could not start");
  auto file = decode_base64(base64_file);
  if (!file) return fail("the update key is not Base64");
  const auto lines = lines_of(*file);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrusted))
    return fail("the update key is not a minisign public-key file");
  auto raw = decode_base64(lines[1]);
  // The exact length keeps the two copies below within `raw`.
  if (!raw || raw->size() != kKeyBytes || raw->compare(0, 2, "Ed") != 0)
    return fail("the update key is not a minisign Ed25519 public key");
  MinisignPublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

Result<std::string> verify_minisign(const MinisignPublicKey& key, std::string_view signature,
                                    std::string_view data) {
  if (!sodium_ready()) return fail("the signature library could not start");
  const auto lines = lines_of(signature);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
    return fail("the signature is not a minisign signature");
  auto sig = decode_base64(lines[1]);
  auto global = decode_base64(lines[3]);
  // The global signature is the bare 64 bytes, without algorithm or key id.
  if (!sig || sig->size() != kSigBytes || !global || global->size() != crypto_sign_ed25519_BYTES)
    return fail("the signature is not a minisign signature");

  const std::string_view algorithm(sig->data(), 2);
  if (algorithm != "Ed" && algorithm != "ED")
    return fail("the signature uses an algorithm this program does not know");
  // The key id is only a label that gives a clearer message; the proof is the signature check that
  // follows.
  if (std::memcmp(sig->data() + 2, key.key_id.data(), 8) != 0)
    return fail("the package was signed with another key");

  const auto* sig_bytes = reinterpret_cast<const unsigned char*>(sig->data() + 10);
  int verified;
  if (algorithm == "ED") {
    // "ED" needs the full 64-byte hash without a key; another length would give another hash and
    // fail every such signature.
    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()),
                       data.size(), nullptr, 0);
    verified = crypto_sign_ed25519_verify_detached(sig_bytes, hash, sizeof hash, key.key.data());
  } else {
    verified = crypto_sign_ed25519_verify_detached(
        sig_bytes, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
        key.key.data());
  }
  if (verified != 0) return fail("the package does not match its signature");

  // The global signature covers the data's signature followed by the trusted comment, so the
  // comment cannot be moved to another signature or changed.
  const std::string_view comment = lines[2].substr(kTrusted.size());
  // For the comment "version:0.7.0" this is 64 + 13 = 77 bytes.
  std::string signed_comment(reinterpret_cast<const char*>(sig_bytes), crypto_sign_ed25519_BYTES);
  signed_comment.append(comment);
  if (crypto_sign_ed25519_verify_detached(
          reinterpret_cast<const unsigned char*>(global->data()),
          reinterpret_cast<const unsigned char*>(signed_comment.data()), signed_comment.size(),
          key.key.data()) != 0)
    return fail("the signature's trusted comment does not match its signature");
  return std::string(comment);
}

}  // namespace velorin
