// What an update brings from outside: the manifest, its minisign signature, the public key the
// build carries (read the same way) and version numbers. The first byte picks the reader.
#include <sodium.h>

#include <algorithm>
#include <iterator>

#include "commands/update/manifest.h"
#include "commands/update/minisign.h"
#include "commands/update/version.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velorin;
  static const bool sodium = sodium_init() >= 0;
  if (!sodium) return 0;
  std::string_view input = fuzz::as_text(data, size);
  switch (fuzz::take_byte(input) % 4) {
    case 0:
      (void)read_manifest(input, "0.6.18", update_platform_key());
      break;
    case 1: {
      // A signature over the bytes after its first blank line, under a fixed key (the corpus
      // holds signatures made with its secret half, so the checks past the key id are reached).
      static const MinisignPublicKey key = [] {
        MinisignPublicKey k{{1, 2, 3, 4, 5, 6, 7, 8}, {}};
        unsigned char seed[crypto_sign_SEEDBYTES];
        std::fill(std::begin(seed), std::end(seed), 0x2a);
        unsigned char secret[crypto_sign_SECRETKEYBYTES];
        crypto_sign_seed_keypair(k.key.data(), secret, seed);
        return k;
      }();
      const size_t split = input.find("\n\n");
      const std::string_view signature = input.substr(0, split);
      const std::string_view signed_data =
          split == std::string_view::npos ? std::string_view{} : input.substr(split + 2);
      (void)verify_minisign(key, signature, signed_data);
      break;
    }
    case 2:
      (void)read_minisign_public_key(input);
      (void)decode_base64(input);
      break;
    default: {
      const size_t split = input.find(' ');
      (void)parse_version(input);
      if (split != std::string_view::npos)
        (void)is_newer_version(input.substr(0, split), input.substr(split + 1));
      break;
    }
  }
  return 0;
}
