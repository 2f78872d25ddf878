#pragma once
// The nonce a transcript window's script carries: a report counts only when it holds it.
#include <string>

#include "platform/transcript_window.h"

namespace velorin::testing {

inline std::string nonce_of(const TranscriptWindowSpec& spec) {
  const std::string marker = "const NONCE = \"";
  const size_t at = spec.script.find(marker);
  if (at == std::string::npos) return "";
  const size_t start = at + marker.size();
  return spec.script.substr(start, spec.script.find('"', start) - start);
}

}  // namespace velorin::testing
