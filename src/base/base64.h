#pragma once
// Standard base64: the RFC 4648 alphabet, padded.
#include <string>

namespace velorin {

std::string base64_encode(const std::string& bytes);

}  // namespace velorin
