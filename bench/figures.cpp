/*
 * Summarises samples by sorting by-value copies, so a figure keeps its own measuring order, and
 * prints the results as lines of text.
 */
#include "figures.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace velorin::bench {

double median(std::vector<double> samples) {
  // An empty set also gives 0; only the printed count tells it from a measured 0.
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  const size_t n = samples.size();
  return n % 2 == 1 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2;
}

double percentile_90(std::vector<double> samples) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  // Ranks count from 1: 15 samples give ceil(13.5) = 14, so index 13.
  const auto rank = static_cast<size_t>(std::ceil(0.9 * static_cast<double>(samples.size())));
  return samples[std::max<size_t>(rank, 1) - 1];
}

void print_figure(const Figure& figure) {
  fmt::print("{:<36} median {:>10.2f}  p90 {:>10.2f}  count {:>4}  {}\n", figure.name,
             median(figure.samples), percentile_90(figure.samples), figure.samples.size(),
             figure.unit);
  std::fflush(stdout);
}

void print_note(const std::string& text) {
  fmt::print("# {}\n", text);
  std::fflush(stdout);
}

}  // namespace velorin::bench
