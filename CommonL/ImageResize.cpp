/*
 * Resizes an 8-bit single-channel image in two separable passes. FilterBuilder makes one
 * AxisFilter for the columns and one for the rows. Resample first filters each source row into a
 * working image of doubles that is as wide as the destination and as high as the source, then
 * filters that image's columns into the destination. The entry point checks the interpolation and
 * the arguments before anything is allocated, and it turns allocation failures in either step into
 * the no-memory status.
 */
#include "CommonL/ImageResize.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <stdexcept>
#include <vector>

#include "CommonL/Log.h"

namespace {

// Every method is a separable filter: each destination column (or row) is a
// weighted sum of a fixed number of source columns (or rows), so one pass
// along each axis serves all four interpolations.
struct AxisFilter {
  int taps = 0;                // weights per destination pixel
  std::vector<int> index;      // source pixel of each tap, clamped (replicated border)
  std::vector<double> weight;  // summing to 1 per destination pixel
};

constexpr double kPi = 3.14159265358979323846;

// The three-lobe windowed sinc. Near 0 it returns the limit 1 instead of dividing by zero, and it
// is 0 from 3 outwards.
double Lanczos3(double x) {
  x = std::fabs(x);
  if (x < 1e-9) return 1;
  if (x >= 3) return 0;
  return 3 * std::sin(kPi * x) * std::sin(kPi * x / 3) / (kPi * kPi * x * x);
}

class FilterBuilder {
 public:
  // m_ratio is declared before m_filter, so it is already set when Taps and Fill read it. A ratio
  // above 1 shrinks the image and one below 1 enlarges it.
  FilterBuilder(int interpolation, int sourceLength, int destinationLength)
      : m_method(interpolation), m_source(sourceLength), m_ratio(double(sourceLength) / destinationLength) {
    m_filter.taps = Taps();
    m_filter.index.resize(size_t(destinationLength) * m_filter.taps);
    m_filter.weight.resize(m_filter.index.size());
    for (int d = 0; d < destinationLength; ++d) Fill(d);
  }
  AxisFilter Take() { return std::move(m_filter); }

 private:
  int Taps() const {
    switch (m_method) {
      case IPPI_INTER_NN: return 1;
      case IPPI_INTER_LINEAR: return 2;
      // One tap for each whole pixel a destination pixel can span, plus one for a span that starts
      // partway into a pixel: ratio 2 gives 3 taps.
      case IPPI_INTER_SUPER: return int(std::ceil(m_ratio)) + 1;
      default: return 6;  // Lanczos, three lobes each side
    }
  }

  void Set(int d, int tap, long sourceIndex, double w) {
    size_t at = size_t(d) * m_filter.taps + tap;
    // A tap outside the image reads the edge pixel and keeps its weight, which is what replicates
    // the border.
    m_filter.index[at] = int(std::clamp<long>(sourceIndex, 0, m_source - 1));
    m_filter.weight[at] = w;
  }

  void Fill(int d) {
    // With source 4 and destination 2 (ratio 2), d 0 has centre 0.5 and base 0. Linear then puts
    // 0.5 on pixels 0 and 1, while nearest takes floor(1), which is pixel 1.
    double centre = (d + 0.5) * m_ratio - 0.5;  // destination pixel centre in source coordinates
    long base = long(std::floor(centre));
    if (m_method == IPPI_INTER_NN) {
      Set(d, 0, long(std::floor((d + 0.5) * m_ratio)), 1);
    } else if (m_method == IPPI_INTER_LINEAR) {
      Set(d, 0, base, 1 - (centre - base));
      Set(d, 1, base + 1, centre - base);
    } else if (m_method == IPPI_INTER_SUPER) {
      FillArea(d);
    } else {
      FillLanczos(d, centre, base);
    }
  }

  // Each source pixel counts by how much of it the destination pixel covers.
  void FillArea(int d) {
    // Destination pixel d spans d*ratio to (d+1)*ratio in source coordinates. With ratio 2 and d
    // 0, the taps on pixels 0, 1 and 2 cover 1, 1 and 0, which gives weights 0.5, 0.5 and 0.
    double low = d * m_ratio, high = (d + 1) * m_ratio;
    long first = long(std::floor(low));
    for (int t = 0; t < m_filter.taps; ++t) {
      double cover = std::min<double>(first + t + 1, high) - std::max<double>(first + t, low);
      Set(d, t, first + t, std::max(cover, 0.0) / m_ratio);
    }
  }

  void FillLanczos(int d, double centre, long base) {
    double total = 0;
    // Dividing by the sum makes the six taps from base-2 to base+3 add up to 1, which the raw
    // kernel values do not.
    for (int t = 0; t < 6; ++t) total += Lanczos3(centre - (base - 2 + t));
    for (int t = 0; t < 6; ++t) Set(d, t, base - 2 + t, Lanczos3(centre - (base - 2 + t)) / total);
  }

  int m_method;
  long m_source;
  double m_ratio;
  AxisFilter m_filter;
};

// Rounds half up and clamps, because Lanczos weights can push a sum outside 0..255.
Ipp8u ToPixel(double value) { return Ipp8u(std::clamp(std::floor(value + 0.5), 0.0, 255.0)); }

IppStatus CheckArguments(const Ipp8u* source, IppiSize sourceSize, int sourceStep, const Ipp8u* destination,
                         int destinationStep, IppiSize destinationSize) {
  if (source == nullptr || destination == nullptr) return ippStsNullPtrErr;
  if (sourceSize.width <= 0 || sourceSize.height <= 0 || destinationSize.width <= 0 || destinationSize.height <= 0)
    return ippStsSizeErr;
  // Each pixel is one byte, so a step below the width would make rows overlap.
  if (sourceStep < sourceSize.width || destinationStep < destinationSize.width) return ippStsStepErr;
  return ippStsNoErr;
}

void Resample(const Ipp8u* source, IppiSize sourceSize, int sourceStep, Ipp8u* destination, int destinationStep,
              IppiSize destinationSize, const AxisFilter& columns, const AxisFilter& rows) {
  // Horizontal pass into a destination-wide, source-high working image.
  std::vector<double> work(size_t(destinationSize.width) * sourceSize.height);
  for (int y = 0; y < sourceSize.height; ++y) {
    const Ipp8u* in = source + size_t(y) * sourceStep;
    for (int x = 0; x < destinationSize.width; ++x) {
      double sum = 0;
      for (int t = 0; t < columns.taps; ++t) {
        size_t at = size_t(x) * columns.taps + t;
        sum += columns.weight[at] * in[columns.index[at]];
      }
      work[size_t(y) * destinationSize.width + x] = sum;
    }
  }
  for (int y = 0; y < destinationSize.height; ++y) {
    Ipp8u* out = destination + size_t(y) * destinationStep;
    for (int x = 0; x < destinationSize.width; ++x) {
      double sum = 0;
      for (int t = 0; t < rows.taps; ++t) {
        size_t at = size_t(y) * rows.taps + t;
        sum += rows.weight[at] * work[size_t(rows.index[at]) * destinationSize.width + x];
      }
      out[x] = ToPixel(sum);
    }
  }
}

}  // namespace

IppStatus ippiResize_8u_C1R(const Ipp8u* source, IppiSize sourceSize, int sourceStep, IppiRect,
                            Ipp8u* destination, int destinationStep, IppiSize destinationSize, double, double,
                            int interpolation) {
  // This is checked before the other arguments, so an unknown interpolation returns 44 even when
  // the pointers are null.
  if (interpolation != IPPI_INTER_NN && interpolation != IPPI_INTER_LINEAR && interpolation != IPPI_INTER_SUPER &&
      interpolation != IPPI_INTER_LANCZOS) {
    QUORL_IGNORED_ASSERT();
    return IPPI_RESIZE_BAD_INTERPOLATION;
  }
  IppStatus status = CheckArguments(source, sourceSize, sourceStep, destination, destinationStep, destinationSize);
  if (status != ippStsNoErr) return status;
  // Both filters and the working image are allocated inside the try. length_error comes from a
  // vector size beyond its maximum.
  try {
    AxisFilter columns = FilterBuilder(interpolation, sourceSize.width, destinationSize.width).Take();
    AxisFilter rows = FilterBuilder(interpolation, sourceSize.height, destinationSize.height).Take();
    Resample(source, sourceSize, sourceStep, destination, destinationStep, destinationSize, columns, rows);
  } catch (const std::bad_alloc&) {
    return ippStsNoMemErr;
  } catch (const std::length_error&) {
    return ippStsNoMemErr;
  }
  return ippStsNoErr;
}
