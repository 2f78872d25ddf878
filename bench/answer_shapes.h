#pragma once
// Answers shaped like a model's, the same for the same seed (the page's own rendering benchmark,
// web/bench/shapes.mjs, makes the same kinds): "sections" (headings, paragraphs of 300 to 1,500
// characters with bold, code and links, lists of 5 to 40 items, now and then a fenced code block
// or a table), one long "list", one long "paragraph", and plain "words"; and the pieces they
// stream in.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velorin::bench {

inline constexpr std::string_view kAnswerShapes[] = {"sections", "list", "paragraph", "words"};

class ShapeRandom {
 public:
  explicit ShapeRandom(uint32_t seed) : state_(seed == 0 ? 1 : seed) {}
  // A whole number from 0 to n - 1.
  size_t below(size_t n) {
    state_ = state_ * 1103515245u + 12345u;
    return static_cast<size_t>((state_ >> 8) % n);
  }
  bool chance(int percent) { return below(100) < static_cast<size_t>(percent); }

 private:
  uint32_t state_;
};

namespace shape_detail {

inline constexpr std::string_view kWords[] = {
    "the",     "answer",  "goes",    "on",        "with",    "words",  "of",     "every",
    "length",  "such",    "as",      "model",     "stream",  "window", "render", "paragraph",
    "section", "heading", "list",    "item",      "table",   "code",   "block",  "link",
    "summary", "result",  "because", "therefore", "however", "which",  "would",  "could",
    "should",  "every",   "other",   "first",     "second",  "last",   "point"};

inline std::string_view word(ShapeRandom& r) {
  return kWords[r.below(std::size(kWords))];
}

inline std::string sentence(ShapeRandom& r, size_t length) {
  std::string out;
  while (out.size() < length) {
    std::string piece(word(r));
    const size_t roll = r.below(100);
    if (roll < 4)
      piece = "**" + piece + " " + std::string(word(r)) + "**";
    else if (roll < 7)
      piece = "`" + piece + "()`";
    else if (roll < 9)
      piece = "[" + piece + "](https://example.org/" + piece + "/" + std::to_string(r.below(1000)) +
              ")";
    else if (roll < 10)
      piece = "*" + piece + "*";
    if (out.empty()) {
      if (piece[0] >= 'a' && piece[0] <= 'z') piece[0] = static_cast<char>(piece[0] - 'a' + 'A');
      out = piece;
    } else {
      out += " " + piece;
    }
    if (r.chance(8)) out += ".";
  }
  return out + ".";
}

inline std::string item(ShapeRandom& r, bool ordered, size_t i) {
  return (ordered ? std::to_string(i + 1) + "." : std::string("-")) + " " +
         sentence(r, 20 + r.below(100)) + "\n";
}

}  // namespace shape_detail

// An answer of the shape, about `bytes` long.
inline std::string shaped_answer(std::string_view shape, size_t bytes, uint32_t seed) {
  using namespace shape_detail;
  ShapeRandom r(seed);
  std::string out;
  if (shape == "words") {
    while (out.size() < bytes) out += std::string(word(r)) + " ";
    out.pop_back();
    return out;
  }
  if (shape == "paragraph") return sentence(r, bytes);
  if (shape == "list") {
    out = "Here are the points:\n\n";
    for (size_t i = 0; out.size() < bytes; ++i) out += item(r, false, i);
    out.pop_back();
    return out;
  }
  for (int n = 1; out.size() < bytes; ++n) {
    out += "## Section " + std::to_string(n) + "\n\n" + sentence(r, 300 + r.below(1200)) + "\n\n";
    const size_t roll = r.below(100);
    if (roll < 50) {
      const bool ordered = r.chance(30);
      for (size_t i = 0, items = 5 + r.below(36); i < items; ++i) out += item(r, ordered, i);
      out += "\n";
    } else if (roll < 65) {
      out += "```js\n";
      for (size_t i = 0, lines = 3 + r.below(10); i < lines; ++i)
        out += "const v" + std::to_string(i) + " = items.map((x) => x * " + std::to_string(i) +
               "); // " + std::string(kWords[i]) + "\n";
      out += "```\n\n";
    } else if (roll < 80) {
      out += "| name | value | note |\n|---|---:|---|\n";
      for (size_t i = 0, rows = 3 + r.below(8); i < rows; ++i)
        out += "| " + std::string(kWords[i]) + " | " + std::to_string(r.below(1000)) + " | " +
               sentence(r, 20) + " |\n";
      out += "\n";
    }
    out += sentence(r, 300 + r.below(1200)) + "\n\n";
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// The text in pieces of `min` to `max` bytes (a piece may end inside a UTF-8 sequence: the
// answers are ASCII).
inline std::vector<std::string> shaped_pieces(const std::string& text, size_t min, size_t max,
                                              uint32_t seed) {
  ShapeRandom r(seed);
  std::vector<std::string> out;
  for (size_t at = 0; at < text.size();) {
    const size_t n = min + r.below(max - min + 1);
    out.push_back(text.substr(at, n));
    at += n;
  }
  return out;
}

}  // namespace velorin::bench
