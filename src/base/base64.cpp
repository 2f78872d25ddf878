/*
 * Encodes the whole input in one call to OpenSSL's EVP_EncodeBlock, then trims the buffer to the
 * length that call returns.
 */
#include "base/base64.h"

#include <openssl/evp.h>

namespace velorin {

std::string base64_encode(const std::string& bytes) {
  // The extra byte holds the terminating NUL: 5 input bytes need 8 characters plus 1.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

}  // namespace velorin
