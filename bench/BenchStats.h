// Figures of a benchmark beside their floor: each side measured in several
// repetitions of one run; printed as the median over the repetitions with
// their spread (lowest to highest), and the ratio of the medians.
#pragma once

#include <string>
#include <vector>

namespace quorl_bench {

// The p-th percentile (0..100) of the samples, nearest rank.
double Percentile(std::vector<double> samples, double p);

// One line: name, ours and floor as median [min-max] in unit, ratio.
void PrintFigure(const std::string& name, const std::vector<double>& ours, const std::vector<double>& floor,
                 const char* unit);

}  // namespace quorl_bench
