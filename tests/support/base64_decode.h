#pragma once
// Standard base64 read back by OpenSSL: a second opinion on the images the program encodes.
#include <openssl/evp.h>

#include <algorithm>
#include <string>
#include <string_view>

namespace velorin::testing {

// The bytes of padded base64 text; nothing when it is no base64.
inline std::string decode_base64(std::string_view text) {
  std::string out(text.size(), '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (n <= 0) return {};
  // The decoder counts the padding as bytes.
  const size_t pad = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
  out.resize(static_cast<size_t>(n) - std::min(pad, static_cast<size_t>(n)));
  return out;
}

}  // namespace velorin::testing
