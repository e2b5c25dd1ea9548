#include "Common/SocketPoll.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "CommonL/Event.h"
#include "CommonL/Handle.h"
#include "CommonL/Wait.h"
#include "support/LoopbackPeer.h"

using namespace quorl_test;

namespace {

TEST(SocketPoll, TheStopEventEndsAWaitAndReadinessIsReportedAbove1024) {
  if (!RaiseDescriptorLimit(2048)) GTEST_SKIP() << "descriptor limit too low";
  LoopbackConnection connection;
  int high = dup2(connection.server, 1500);
  HANDLE stop = CreateEvent(nullptr, TRUE, TRUE, nullptr);
  long long start = NowMs();
  EXPECT_EQ(0, PollWithStopEvent(high, POLLIN, stop, 10000));
  EXPECT_LT(NowMs() - start, 5000);
  ResetEvent(stop);
  SendAll(connection.client, "x");
  EXPECT_TRUE(PollWithStopEvent(high, POLLIN, stop, 5000) & POLLIN);
  close(high);
  CloseHandle(stop);
}

}  // namespace
