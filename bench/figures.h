#pragma once
// One measured figure: its samples, summarised as median and 90th percentile, printed as one
// line "name  median  p90  count  unit".
#include <string>
#include <vector>

namespace velorin::bench {

struct Figure {
  std::string name;
  std::string unit;
  std::vector<double> samples;
};

double median(std::vector<double> samples);
// The nearest-rank 90th percentile: the smallest sample that at least 90 % of them do not exceed.
double percentile_90(std::vector<double> samples);

// Prints the figure's line to standard output and flushes it.
void print_figure(const Figure& figure);
// A line that explains the figures, marked so that readers of the figures can skip it.
void print_note(const std::string& text);

}  // namespace velorin::bench
