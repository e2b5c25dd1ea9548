#include "BenchStats.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace quorl_bench {

double Percentile(std::vector<double> samples, double p) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  size_t rank = static_cast<size_t>(std::ceil(p / 100 * samples.size()));
  return samples[rank == 0 ? 0 : rank - 1];
}

void PrintFigure(const std::string& name, const std::vector<double>& ours, const std::vector<double>& floor,
                 const char* unit) {
  auto side = [unit](const std::vector<double>& values) {
    char text[96];
    snprintf(text, sizeof text, "%9.1f %s [%.1f-%.1f]", Percentile(values, 50), unit,
             *std::min_element(values.begin(), values.end()), *std::max_element(values.begin(), values.end()));
    return std::string(text);
  };
  double floorMedian = Percentile(floor, 50);
  printf("%-30s ours %-32s floor %-32s ratio %.2f\n", name.c_str(), side(ours).c_str(), side(floor).c_str(),
         floorMedian > 0 ? Percentile(ours, 50) / floorMedian : 0.0);
  fflush(stdout);
}

}  // namespace quorl_bench
