#pragma once
// Signatures in the minisign format, checked with libsodium (Ed25519). A public key is the
// Base64 form of a minisign public-key file; a signature is the text of a minisign signature
// file. Both of the format's algorithms are read: "Ed" signs the data itself, "ED" signs its
// BLAKE2b-512 hash. The trusted comment is covered by a second, global signature.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace velorin {

struct MinisignPublicKey {
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 32> key{};
};

// The Base64 form of a whole public-key file: its "untrusted comment:" line and its key line.
Result<MinisignPublicKey> read_minisign_public_key(std::string_view base64_file);

// Checks `data` against the signature file `signature` under `key`: the key ids match, the
// data's signature holds and so does the global signature over the trusted comment. Returns
// the trusted comment's text (without its "trusted comment: " prefix).
Result<std::string> verify_minisign(const MinisignPublicKey& key, std::string_view signature,
                                    std::string_view data);

// Standard Base64 (with padding) of all of `text`; nothing when it is not that.
std::optional<std::string> decode_base64(std::string_view text);

}  // namespace velorin
