/*
 * Checks the reconnect back-off's delay sequence without sleeping. ScopedBackOffWaiter routes Wait
 * through RecordWait, and ReconnectBackOff doubles each pause from its first length up to its
 * longest. Reset starts the sequence over. A signalled stop event ends a pause with false but
 * still lengthens the next pause.
 */
#include "ExternalAnalytics/ReconnectBackOff.h"

#include <gtest/gtest.h>

#include <vector>

#include "CommonL/Event.h"
#include "CommonL/Handle.h"
#include "CommonL/Wait.h"

namespace {

std::vector<DWORD> g_waits;

// Each requested length is recorded and WAIT_TIMEOUT is returned, so every Wait counts as a full
// pause and returns true at once.
DWORD RecordWait(HANDLE, DWORD milliseconds) {
  g_waits.push_back(milliseconds);
  return WAIT_TIMEOUT;
}

TEST(ReconnectBackOff, DoublesFromOneSecondToThirtyAndStartsOverAfterAReset) {
  g_waits.clear();
  ScopedBackOffWaiter waiter(RecordWait);
  ReconnectBackOff backOff;
  for (int i = 0; i < 7; ++i) ASSERT_TRUE(backOff.Wait(nullptr));
  backOff.Reset();
  ASSERT_TRUE(backOff.Wait(nullptr));
  EXPECT_EQ((std::vector<DWORD>{1000, 2000, 4000, 8000, 16000, 30000, 30000, 1000}), g_waits);
}

TEST(ReconnectBackOff, OwnLengthsDoubleUpToTheLongestWithoutWrapping) {
  const struct {
    DWORD first, longest;
    std::vector<DWORD> delays;
  } cases[] = {
      {10, 40, {10, 20, 40, 40}},
      {50, 200, {50, 100, 200, 200}},
      {0x90000000u, 0xFFFFFFFFu, {0x90000000u, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}},
  };
  // The third case shows the cap: doubling 0x90000000 passes 32 bits, yet the next delay is
  // 0xFFFFFFFF, the longest, not a wrapped small value.
  for (const auto& c : cases) {
    ReconnectBackOff backOff(c.first, c.longest);
    std::vector<DWORD> delays;
    for (size_t i = 0; i < c.delays.size(); ++i) delays.push_back(backOff.TakeDelay());
    EXPECT_EQ(c.delays, delays) << c.first;
    backOff.Reset();
    EXPECT_EQ(c.first, backOff.NextDelayMs());
  }
}

TEST(ReconnectBackOff, ASignalledStopEventEndsThePauseAtOnce) {
  HANDLE stop = CreateEvent(nullptr, TRUE, TRUE, nullptr);
  ReconnectBackOff backOff;
  // Each pause ends at once, and still lengthens the next one.
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(backOff.Wait(stop));
  // Five stopped pauses take 1000, 2000, 4000, 8000 and 16000 ms, so the next delay has already
  // reached the cap.
  EXPECT_EQ(ReconnectBackOff::kMaxDelayMs, backOff.NextDelayMs());
  EXPECT_FALSE(backOff.Wait(stop));
  CloseHandle(stop);
}

}  // namespace
