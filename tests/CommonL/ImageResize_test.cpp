#include "CommonL/ImageResize.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace {

using Image = std::vector<int>;

// Resizes a tightly packed image and returns the destination pixels.
Image Resize(const Image& source, IppiSize from, IppiSize to, int interpolation) {
  std::vector<Ipp8u> in(source.begin(), source.end()), out(size_t(to.width) * to.height, 0xEE);
  IppStatus status = ippiResize_8u_C1R(in.data(), from, from.width, IppiRect{0, 0, from.width, from.height},
                                       out.data(), to.width, to, 0, 0, interpolation);
  EXPECT_EQ(ippStsNoErr, status);
  return Image(out.begin(), out.end());
}

struct ResizeCase {
  const char* name;
  int interpolation;
  IppiSize from, to;
  Image source, expected;
};

class Resizes : public ::testing::TestWithParam<ResizeCase> {};

TEST_P(Resizes, MatchHandComputedPixels) {
  const ResizeCase& c = GetParam();
  EXPECT_EQ(c.expected, Resize(c.source, c.from, c.to, c.interpolation));
}

const ResizeCase kCases[] = {
    {"NearestDoubles", IPPI_INTER_NN, {2, 2}, {4, 4},
     {10, 20,
      30, 40},
     {10, 10, 20, 20,
      10, 10, 20, 20,
      30, 30, 40, 40,
      30, 30, 40, 40}},
    {"NearestHalves", IPPI_INTER_NN, {4, 1}, {2, 1}, {10, 20, 30, 40}, {20, 40}},
    // Pixel centres: destination x maps to (x + 0.5) / 2 - 0.5; the edges are replicated.
    {"LinearDoubles", IPPI_INTER_LINEAR, {2, 2}, {4, 4},
     {0, 100,
      100, 200},
     {0, 25, 75, 100,
      25, 50, 100, 125,
      75, 100, 150, 175,
      100, 125, 175, 200}},
    {"LinearSameSize", IPPI_INTER_LINEAR, {3, 1}, {3, 1}, {5, 6, 7}, {5, 6, 7}},
    // Each destination pixel averages the source area it covers.
    {"SuperHalves", IPPI_INTER_SUPER, {4, 2}, {2, 1}, {10, 20, 30, 40, 30, 40, 50, 60}, {25, 45}},
    {"SuperTwoThirds", IPPI_INTER_SUPER, {3, 1}, {2, 1}, {30, 60, 90}, {40, 80}},
    {"LanczosSameSize", IPPI_INTER_LANCZOS, {4, 1}, {4, 1}, {0, 255, 17, 99}, {0, 255, 17, 99}},
    {"LanczosKeepsAFlatImage", IPPI_INTER_LANCZOS, {3, 3}, {7, 5}, Image(9, 77), Image(35, 77)},
};

INSTANTIATE_TEST_SUITE_P(Table, Resizes, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ResizeCase>& info) { return std::string(info.param.name); });

TEST(ResizeSteps, RowPaddingIsNeitherReadNorWritten) {
  const Ipp8u source[2 * 3] = {10, 20, 99,  // third byte of each row is padding
                               30, 40, 99};
  Ipp8u destination[4 * 5];
  std::fill(std::begin(destination), std::end(destination), 0xEE);
  ASSERT_EQ(ippStsNoErr, ippiResize_8u_C1R(source, {2, 2}, 3, {0, 0, 2, 2}, destination, 5, {4, 4}, 2, 2,
                                           IPPI_INTER_NN));
  const Ipp8u expected[4 * 5] = {10, 10, 20, 20, 0xEE, 10, 10, 20, 20, 0xEE,
                                 30, 30, 40, 40, 0xEE, 30, 30, 40, 40, 0xEE};
  EXPECT_EQ(0, memcmp(expected, destination, sizeof expected));
}

TEST(ResizeArguments, BadOnesLeaveTheDestinationAlone) {
  Ipp8u source[4] = {1, 2, 3, 4}, destination[4] = {7, 7, 7, 7};
  struct {
    const Ipp8u* source;
    IppiSize from;
    int sourceStep;
    Ipp8u* destination;
    IppiSize to;
    int destinationStep;
    int interpolation;
    IppStatus status;
  } cases[] = {
      {source, {2, 2}, 2, destination, {2, 2}, 2, 3, IPPI_RESIZE_BAD_INTERPOLATION},
      {nullptr, {2, 2}, 2, destination, {2, 2}, 2, IPPI_INTER_NN, ippStsNullPtrErr},
      {source, {2, 2}, 2, nullptr, {2, 2}, 2, IPPI_INTER_NN, ippStsNullPtrErr},
      {source, {0, 2}, 2, destination, {2, 2}, 2, IPPI_INTER_LINEAR, ippStsSizeErr},
      {source, {2, 2}, 2, destination, {2, -1}, 2, IPPI_INTER_LINEAR, ippStsSizeErr},
      {source, {2, 2}, 1, destination, {2, 2}, 2, IPPI_INTER_SUPER, ippStsStepErr},
      {source, {2, 2}, 2, destination, {2, 2}, 1, IPPI_INTER_LANCZOS, ippStsStepErr},
  };
  for (const auto& c : cases) {
    quorl_test::StdoutCapture out;
    EXPECT_EQ(c.status, ippiResize_8u_C1R(c.source, c.from, c.sourceStep, {0, 0, 2, 2}, c.destination,
                                          c.destinationStep, c.to, 1, 1, c.interpolation));
    std::string logged = out.Finish();
    EXPECT_EQ(c.status == IPPI_RESIZE_BAD_INTERPOLATION, logged.find("QUORL Ignored Assert") != std::string::npos);
    EXPECT_EQ(0, memcmp(destination, "\7\7\7\7", 4));
  }
}

}  // namespace
