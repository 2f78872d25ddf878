#pragma once
// The shape of the streamed answers whose CPU cost is measured, the same for the program and
// the bare program: the size in a fixed number of pieces, a fixed gap apart.
#include <chrono>
#include <cstddef>
#include <string>

namespace velorin::bench {

inline constexpr size_t kStreamSizes[] = {10'000, 100'000, 1'000'000};
inline constexpr int kStreamPieces = 200;
inline constexpr std::chrono::milliseconds kStreamGap{5};

inline std::string stream_size_name(size_t size) {
  return size >= 1'000'000 ? std::to_string(size / 1'000'000) + "mb"
                           : std::to_string(size / 1'000) + "kb";
}

// One piece of plain words, `length` characters.
inline std::string stream_piece(size_t length) {
  static const std::string kWords = "streamed words of an answer that goes on ";
  std::string out;
  while (out.size() < length) out += kWords;
  out.resize(length);
  return out;
}

}  // namespace velorin::bench
