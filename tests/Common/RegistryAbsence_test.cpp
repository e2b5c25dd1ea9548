// The process's memory of registry values found absent: how long an absence
// spares the database, and how often it is reported.
#include "Common/RegistryAbsence.h"

#include <gtest/gtest.h>

#include <time.h>

#include "CommonL/FakeClockSeam.h"

namespace {

class RegistryAbsenceTest : public testing::Test {
 protected:
  void SetUp() override {
    // Past the process's tick base, whatever the real clock read first.
    struct timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    quorl_test::FakeClock::SetMonotonicMs(now.tv_sec * 1000ll + 1000);
  }
  quorl_test::FakeClock clock;
  RegistryAbsence absence;
};

TEST_F(RegistryAbsenceTest, AbsenceIsRememberedForAFewSecondsOnly) {
  EXPECT_FALSE(absence.Remembered("k"));
  absence.Note("k");
  quorl_test::FakeClock::AdvanceMonotonicMs(RegistryAbsence::kRememberMs - 1);
  EXPECT_TRUE(absence.Remembered("k"));
  EXPECT_FALSE(absence.Remembered("other"));
  quorl_test::FakeClock::AdvanceMonotonicMs(1);
  EXPECT_FALSE(absence.Remembered("k")) << "a value written meanwhile must be seen";
}

TEST_F(RegistryAbsenceTest, EachValueIsReportedOnceAnHour) {
  EXPECT_TRUE(absence.Note("k"));
  EXPECT_TRUE(absence.Note("j"));
  quorl_test::FakeClock::AdvanceMonotonicMs(RegistryAbsence::kReportEveryMs - 1);
  EXPECT_FALSE(absence.Note("k"));
  EXPECT_TRUE(absence.Remembered("k")) << "a new answer renews the memory";
  quorl_test::FakeClock::AdvanceMonotonicMs(1);
  EXPECT_TRUE(absence.Note("k"));
  EXPECT_FALSE(absence.Note("k"));
}

TEST_F(RegistryAbsenceTest, WrittenValueIsForgotten) {
  absence.Note("k");
  absence.Forget("k");
  EXPECT_FALSE(absence.Remembered("k"));
  EXPECT_TRUE(absence.Note("k")) << "an absence after a write is news";
}

TEST_F(RegistryAbsenceTest, MemoryIsBoundedButNeverHidesAnAbsence) {
  for (size_t i = 0; i < RegistryAbsence::kMaxValues; ++i) absence.Note("k" + std::to_string(i));
  EXPECT_TRUE(absence.Note("one more"));
  EXPECT_FALSE(absence.Remembered("one more"));
  EXPECT_TRUE(absence.Note("one more")) << "not remembered, so reported again";
  // Entries whose report period is over make room.
  quorl_test::FakeClock::AdvanceMonotonicMs(RegistryAbsence::kReportEveryMs);
  EXPECT_TRUE(absence.Note("one more"));
  EXPECT_TRUE(absence.Remembered("one more"));
}

}  // namespace
