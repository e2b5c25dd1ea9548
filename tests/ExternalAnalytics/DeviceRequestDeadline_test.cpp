#include "ExternalAnalytics/DeviceRequestDeadline.h"

#include <gtest/gtest.h>

#include <string>

#include "FakeHttpDevice.h"
#include "HeldLookup.h"
#include "TestDeviceClient.h"
#include "support/LoopbackPeer.h"
#include "support/TestSupport.h"

using namespace quorl_test;

namespace {

const int kDeadlineSeconds = 2;

// A reply of 200 bytes, one a second: every read is in good time, the whole
// reply far too slow for any deadline here.
DeviceReply TricklingReply() {
  std::string body(200, ' ');
  return {"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body, true, 1000};
}

class DeviceCall : public ::testing::Test {
 protected:
  void SetUp() override { REQUIRE_TEST_NAMESPACE(); }  // the deadline is a registry value
  // Two requests to the device in one call, both failing; how long the call
  // took.
  long long TwoFailedRequestsInOneCallMs() {
    long long start = NowMs();
    DeviceCallDeadline call;
    CString body;
    EXPECT_EQ(0, client.GetDataHTTP("/first", body, 5));
    EXPECT_EQ(0, client.GetDataHTTP("/second", body, 5));
    return NowMs() - start;
  }

  RequestDeadlineSetting deadline{kDeadlineSeconds};
  HttpDeviceClient client;
};

// The first request spends the call's deadline; the second then fails at
// once instead of waiting a deadline of its own. After the call, a request has
// a deadline of its own.
TEST_F(DeviceCall, RequestsOfOneCallShareItsDeadline) {
  FakeHttpDevice slow({TricklingReply(), TricklingReply()});
  client.HTTPPort(slow.Port());
  EXPECT_LT(TwoFailedRequestsInOneCallMs(), kDeadlineSeconds * 1500);

  CString body;
  FakeHttpDevice quick({{"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nrules", true}});
  client.HTTPPort(quick.Port());
  EXPECT_EQ(1, client.GetDataHTTP("/rules", body, 5));
  EXPECT_STREQ("rules", body);
}

// A camera whose accept queue is full never completes the connection: the
// connect ends at what is left of the call's deadline, not at the request's
// own time-out, and the call's next request fails at once.
TEST_F(DeviceCall, CameraThatNeverAcceptsEndsAtTheDeadline) {
  FullBacklogListener silent;
  client.HTTPPort(silent.Port());
  long long ms = TwoFailedRequestsInOneCallMs();
  EXPECT_GE(ms, kDeadlineSeconds * 1000 - 200) << "the connect should have waited";
  EXPECT_LT(ms, kDeadlineSeconds * 1500);
}

// A name the resolver never answers holds a request no longer than its
// deadline, alone or in a call.
TEST_F(DeviceCall, NameThatNeverResolvesEndsAtTheDeadline) {
  client.HTTPPort(FakeRecorder::UnusedPort());
  for (bool inCall : {false, true}) {
    // A name of its own: the lookup of the round before may still be under way,
    // and a name's outstanding lookup is shared.
    client.deviceHost = inCall ? "camera-in-call.test" : "camera.test";
    ScopedResolver resolver(true);
    long long ms = TimedWhileHeld(
        resolver,
        [&] {
          CString body;
          std::unique_ptr<DeviceCallDeadline> call(inCall ? new DeviceCallDeadline : nullptr);
          EXPECT_EQ(0, client.GetDataHTTP("/rules", body, 5));
        },
        kDeadlineSeconds * 5000);
    EXPECT_EQ(1, resolver.Lookups()) << "in a call: " << inCall;
    EXPECT_GE(ms, 0) << "in a call: " << inCall;
    EXPECT_LT(ms, kDeadlineSeconds * 1500) << "in a call: " << inCall;
  }
}

}  // namespace
