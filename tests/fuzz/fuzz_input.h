#pragma once
// What every fuzz target shares: the input as text, and for readers fed piece by piece, the
// piece sizes taken from the input's first bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace velorin::fuzz {

inline std::string_view as_text(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Splits off a leading byte that chooses a value in [0, 255]; 0 when the input is empty.
inline uint8_t take_byte(std::string_view& input) {
  if (input.empty()) return 0;
  const auto byte = static_cast<uint8_t>(input.front());
  input.remove_prefix(1);
  return byte;
}

// The pieces a stream reader is fed: the first byte gives the number of size bytes that follow
// (at most 16), each a piece length of 1 to 256 used in turn; the rest is the stream. No size
// bytes means the stream in one piece.
inline std::vector<std::string_view> pieces(std::string_view input) {
  const size_t count = take_byte(input) % 17;
  std::vector<size_t> sizes;
  for (size_t i = 0; i < count && !input.empty(); ++i)
    sizes.push_back(size_t{take_byte(input)} + 1);
  std::vector<std::string_view> out;
  for (size_t i = 0; !input.empty(); ++i) {
    const size_t n = sizes.empty() ? input.size() : std::min(sizes[i % sizes.size()], input.size());
    out.push_back(input.substr(0, n));
    input.remove_prefix(n);
  }
  return out;
}

}  // namespace velorin::fuzz
