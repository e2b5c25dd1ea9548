#include "ExternalAnalytics/ReconnectBackOff.h"

#include <gtest/gtest.h>

#include <vector>

#include "CommonL/Event.h"
#include "CommonL/Handle.h"
#include "CommonL/Wait.h"

namespace {

std::vector<DWORD> g_waits;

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

TEST(ReconnectBackOff, ASignalledStopEventEndsThePauseAtOnce) {
  HANDLE stop = CreateEvent(nullptr, TRUE, TRUE, nullptr);
  ReconnectBackOff backOff;
  // Each pause ends at once, and still lengthens the next one.
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(backOff.Wait(stop));
  EXPECT_EQ(ReconnectBackOff::kMaxDelayMs, backOff.NextDelayMs());
  EXPECT_FALSE(backOff.Wait(stop));
  CloseHandle(stop);
}

}  // namespace
