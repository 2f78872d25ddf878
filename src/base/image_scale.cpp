/*
 * Resizes RGBA images by averaging the source area under each new pixel. scale_rgba checks its
 * input, has spans work out the source pixels and weights once per column and once per row, then
 * multiplies the two for each source pixel it visits. Colour is summed in proportion to alpha and
 * divided by the summed alpha at the end.
 */
#include "base/image_scale.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace velorin {
namespace {

// For each new pixel along one axis, the source pixels it covers and how much of each.
struct Span {
  size_t first = 0;
  std::vector<double> weights;  // per source pixel from `first`, summing to 1
};

// Both lengths must be at least 1. From 3 to 2 the step is 1.5: pixel 0 takes source 0 and 1 with
// weights 2/3 and 1/3.
std::vector<Span> spans(size_t from, size_t to) {
  std::vector<Span> out(to);
  const double step = static_cast<double>(from) / static_cast<double>(to);
  for (size_t i = 0; i < to; ++i) {
    const double begin = static_cast<double>(i) * step;
    const double end = begin + step;
    Span& span = out[i];
    span.first = static_cast<size_t>(std::floor(begin));
    // The bound on `from` keeps a rounded-up `end` from reaching past the last source pixel.
    for (size_t s = span.first; s < from && static_cast<double>(s) < end; ++s) {
      const double covered =
          std::min(end, static_cast<double>(s + 1)) - std::max(begin, static_cast<double>(s));
      span.weights.push_back(covered / step);
    }
  }
  return out;
}

uint8_t to_sample(double value) {
  return static_cast<uint8_t>(std::clamp(std::lround(value), 0L, 255L));
}

}  // namespace

std::optional<RgbaImage> scale_rgba(const RgbaImage& image, size_t width, size_t height) {
  if (!is_well_formed(image) || !image_size_allowed(width, height)) return std::nullopt;
  if (image.width == width && image.height == height) return image;

  const std::vector<Span> columns = spans(image.width, width);
  const std::vector<Span> rows = spans(image.height, height);
  RgbaImage out;
  out.width = width;
  out.height = height;
  out.pixels.resize(width * height * 4);
  for (size_t y = 0; y < height; ++y) {
    const Span& row = rows[y];
    for (size_t x = 0; x < width; ++x) {
      const Span& column = columns[x];
      double r = 0, g = 0, b = 0, a = 0;
      for (size_t j = 0; j < row.weights.size(); ++j) {
        const uint8_t* line = &image.pixels[(row.first + j) * image.width * 4];
        for (size_t i = 0; i < column.weights.size(); ++i) {
          const uint8_t* p = line + (column.first + i) * 4;
          const double w = row.weights[j] * column.weights[i];
          const double alpha = w * p[3];
          r += alpha * p[0];
          g += alpha * p[1];
          b += alpha * p[2];
          a += alpha;
        }
      }
      uint8_t* q = &out.pixels[(y * width + x) * 4];
      // A fully transparent area has no colour to divide by; its samples keep the zeros from
      // resize.
      if (a > 0) {
        q[0] = to_sample(r / a);
        q[1] = to_sample(g / a);
        q[2] = to_sample(b / a);
      }
      q[3] = to_sample(a);
    }
  }
  return out;
}

}  // namespace velorin
