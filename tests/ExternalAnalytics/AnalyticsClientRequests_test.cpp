#include <chrono>
#include <thread>

#include "Common/FastRequest.h"
#include "CommonL/Event.h"
#include "TestDeviceClient.h"
#include "support/Polling.h"
#include "support/TestSupport.h"

using namespace quorl_test;
using Clock = std::chrono::steady_clock;

namespace {

long MsSince(Clock::time_point start) {
  return long(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

class RequestChannel : public ::testing::Test {
 protected:
  void SetUp() override { REQUIRE_TEST_NAMESPACE(); }
  int SendAlarm(TestDeviceClient& client, long ruleId, CDateTime* time = nullptr) {
    Rule rule(ruleId, "Z", 0);
    return client.SendAlarmEventToQuorl(rule, 1, time, "");
  }
  // Leaves the client owing a clear and keeping an alarm of rule 7, both
  // missed while nothing listened, then points it at the recorder; once its
  // listener runs it offers them every 20 ms.
  void OweAClearAndAnAlarm(TestDeviceClient& client, RecorderPortSetting& port, int recorderPort) {
    client.AddRuleMapping(4, "Z", 0);
    client.AlarmRetryMs(20);
    client.SendClearVideoMetaCommandToQuorl();
    EXPECT_EQ(0, SendAlarm(client, 7));
    port.Set(recorderPort);
  }
};

TEST_F(RequestChannel, AlarmRequestBytes) {
  FakeRecorder recorder;
  RecorderPortSetting port(recorder.Port());
  TestDeviceClient client;
  Rule rule(7, "Z", 1);
  EXPECT_NE(0, client.SendAlarmEventToQuorl(rule, 1, nullptr, "door\x04open"));
  ASSERT_TRUE(recorder.WaitForRequests(1));
  EXPECT_EQ(std::string("Command\x04Operation\x04RuleID\x04" "Alarmed\x04Silent\x04" "Details\x05"
                        "ExternalAlarm\x04" "AlarmEvent\x04" "7\x04" "1\x04" "1\x04" "door open\x05"),
            recorder.Requests()[0].raw);

  // An empty last value is still a field of the record.
  EXPECT_NE(0, client.SendAlarmEventToQuorl(rule, 0, nullptr, ""));
  ASSERT_TRUE(recorder.WaitForRequests(2));
  EXPECT_EQ(1u, recorder.Requests()[1].rows.at(0).count("Details"));
  EXPECT_EQ("0", recorder.Requests()[1].Field("Alarmed"));
}

TEST_F(RequestChannel, KeptConnectionServesManyRequests) {
  FakeRecorder recorder;
  RecorderPortSetting port(recorder.Port());
  TestDeviceClient client;
  for (int i = 0; i < 5; ++i) EXPECT_NE(0, SendAlarm(client, i));
  EXPECT_EQ(5u, recorder.Requests().size());
  EXPECT_EQ(1, recorder.Connections());
}

// The kept socket fails on each later request, and a fresh one succeeds.
TEST_F(RequestChannel, ServerClosingAfterEachReplyCostsOneReconnect) {
  FakeRecorder recorder(FakeRecorder::Mode::CloseAfterReply);
  RecorderPortSetting port(recorder.Port());
  TestDeviceClient client;
  for (int i = 0; i < 3; ++i) EXPECT_NE(0, SendAlarm(client, i));
  EXPECT_EQ(3, recorder.Connections());
  auto requests = recorder.Requests();
  ASSERT_EQ(3u, requests.size());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(std::to_string(i), requests[i].Field("RuleID"));
}

TEST_F(RequestChannel, NothingListeningFailsAfterThreeConnects) {
  RecorderPortSetting port(FakeRecorder::UnusedPort());
  TestDeviceClient client;
  auto start = Clock::now();
  EXPECT_EQ(0, SendAlarm(client, 1));
  EXPECT_EQ(0, SendAlarm(client, 1));
  EXPECT_LT(MsSince(start), 2000);
}

// Three attempts, each on a fresh connection after the 5000 ms reply time-out.
TEST_F(RequestChannel, NoReplyGivesThreeConnectionsAndFailure) {
  FakeRecorder recorder(FakeRecorder::Mode::NeverReply);
  RecorderPortSetting port(recorder.Port());
  TestDeviceClient client;
  auto start = Clock::now();
  EXPECT_EQ(0, SendAlarm(client, 1));
  EXPECT_GE(MsSince(start), 3 * 5000 - 100);
  EXPECT_EQ(3, recorder.Connections());
  EXPECT_EQ(3u, recorder.Requests().size());
}

TEST_F(RequestChannel, ChangedPortIsReadForEachNewConnection) {
  FakeRecorder first, second;
  RecorderPortSetting port(first.Port());
  TestDeviceClient client;
  EXPECT_NE(0, SendAlarm(client, 1));
  port.Set(second.Port());
  EXPECT_NE(0, SendAlarm(client, 2));  // the kept connection still goes to the first
  EXPECT_EQ(2u, first.Requests().size());
  EXPECT_EQ(0u, second.Requests().size());
}

struct DelayCase {
  const char* name;
  long delayMs;
  long eventAgeMs;  // < 0: the event has no time
  long expectedMs;
};

class AlarmDelay : public RequestChannel, public ::testing::WithParamInterface<DelayCase> {};

TEST_P(AlarmDelay, WaitsUntilTheDelayAfterTheEventTime) {
  const DelayCase& c = GetParam();
  FakeRecorder recorder;
  RecorderPortSetting port(recorder.Port());
  TestDeviceClient client;
  client.AlarmEventSendDelay(c.delayMs);
  CDateTime eventTime;
  eventTime.GetCurrentTimeUTC();
  if (c.eventAgeMs > 0) eventTime = eventTime - c.eventAgeMs;
  auto start = Clock::now();
  EXPECT_NE(0, SendAlarm(client, 1, c.eventAgeMs < 0 ? nullptr : &eventTime));
  long elapsed = MsSince(start);
  EXPECT_GE(elapsed, c.expectedMs - 50);
  EXPECT_LT(elapsed, c.expectedMs + 700);
}

INSTANTIATE_TEST_SUITE_P(Table, AlarmDelay,
                         ::testing::Values(DelayCase{"remaining_part", 3000, 2000, 1000},
                                           DelayCase{"capped_at_5000", 10000, 0, 5000},
                                           DelayCase{"already_past", 1000, 4000, 0},
                                           DelayCase{"no_event_time", 3000, -1, 0},
                                           DelayCase{"no_delay", 0, 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RequestChannel, StopBeforeOrDuringTheDelaySendsNothing) {
  FakeRecorder recorder;
  RecorderPortSetting port(recorder.Port());
  TestDeviceClient client;
  client.AlarmEventSendDelay(4000);
  CDateTime now;
  now.GetCurrentTimeUTC();
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    client.StopEventListener();
  });
  auto start = Clock::now();
  EXPECT_EQ(0, SendAlarm(client, 1, &now));
  EXPECT_LT(MsSince(start), 1500);
  stopper.join();
  EXPECT_EQ(0, SendAlarm(client, 1));  // already stopped, no delay
  EXPECT_EQ(0u, recorder.Requests().size());
}

// An event time far past the calendar's end waits the capped delay instead of
// overflowing into "no delay" (ended here by a stop).
TEST_F(RequestChannel, EventTimeFarInTheFutureWaitsTheCap) {
  FakeRecorder recorder;
  RecorderPortSetting port(recorder.Port());
  TestDeviceClient client;
  client.AlarmEventSendDelay(1000);
  CDateTime future;
  future = 2e11;  // days: the difference saturates
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    client.StopEventListener();
  });
  auto start = Clock::now();
  EXPECT_EQ(0, SendAlarm(client, 1, &future));
  long elapsed = MsSince(start);
  stopper.join();
  EXPECT_GE(elapsed, 250);
  EXPECT_LT(elapsed, 2500);
  EXPECT_EQ(0u, recorder.Requests().size());
}

// A delayed alarm must not hold the request channel: another request of the
// same client goes out while it waits.
TEST_F(RequestChannel, DelayedAlarmDoesNotBlockOtherRequests) {
  FakeRecorder recorder;
  RecorderPortSetting port(recorder.Port());
  TestDeviceClient client;
  client.AlarmEventSendDelay(3000);
  CDateTime now;
  now.GetCurrentTimeUTC();
  std::thread delayed([&] { SendAlarm(client, 1, &now); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto start = Clock::now();
  client.SendClearVideoMetaCommandToQuorl();
  EXPECT_LT(MsSince(start), 1000);
  delayed.join();
  auto requests = recorder.Requests();
  ASSERT_EQ(2u, requests.size());
  EXPECT_EQ("VideoMeta", requests[0].Field("Operation"));
  EXPECT_EQ("AlarmEvent", requests[1].Field("Operation"));
}

TEST_F(RequestChannel, ClearVideoMetaCarriesThePrimaryRuleAndIsSkippedInDiagnosticMode) {
  FakeRecorder recorder;
  RecorderPortSetting port(recorder.Port());
  TestDeviceClient client;
  client.AddRuleMapping(12, "Z", 0);
  client.AddRuleMapping(13, "Y", 0);
  client.SendClearVideoMetaCommandToQuorl();
  ASSERT_TRUE(recorder.WaitForRequests(1));
  EXPECT_EQ(std::string("Command\x04Operation\x04RuleID\x05" "ExternalAlarm\x04VideoMeta\x04" "12\x05"),
            recorder.Requests()[0].raw);

  client.DiagnosticMode(1);
  client.SendClearVideoMetaCommandToQuorl();
  EXPECT_NE(0, SendAlarm(client, 1));  // alarms still go out in diagnostic mode
  auto requests = recorder.Requests();
  ASSERT_EQ(2u, requests.size());
  EXPECT_EQ("AlarmEvent", requests[1].Field("Operation"));
}

// A clear the recorder missed goes out again, before the kept alarm, unless
// an overlay update reached the recorder meanwhile: offered after that, the
// clear would wipe the boxes just drawn.
TEST_F(RequestChannel, AMissedClearIsOfferedAgainUntilAnOverlayUpdateIsTaken) {
  for (bool updateTaken : {false, true}) {
    SCOPED_TRACE(updateTaken ? "update taken" : "no update");
    FakeRecorder recorder;
    RecorderPortSetting port(FakeRecorder::UnusedPort());
    TestDeviceClient client;
    OweAClearAndAnAlarm(client, port, recorder.Port());
    if (updateTaken) {
      CFastRequest update;
      update.ServerCommand(133);
      update.AddParam("Operation", "VideoMeta");
      update.AddParam("RuleID", 4L);
      update.AddParam("Top", 10L);
      update.NewRow();
      EXPECT_NE(0, client.SendOverlayToQuorl(update));
    }
    ASSERT_TRUE(client.StartEventListener(0, nullptr));
    ASSERT_TRUE(WaitFor([&] { return recorder.Latest().Field("Operation") == "AlarmEvent"; }));
    std::vector<std::string> seen;
    for (const auto& request : recorder.Requests()) seen.push_back(request.Field("Operation") + request.Field("Top"));
    EXPECT_EQ(std::vector<std::string>({updateTaken ? "VideoMeta10" : "VideoMeta", "AlarmEvent"}), seen);
  }
}

// While the recorder takes no clear, no kept alarm goes out behind it: every
// offer ends at the failed clear. This recorder reads each request and closes
// unanswered, so the clear fails on every offer.
TEST_F(RequestChannel, KeptAlarmsWaitBehindAClearTheRecorderDoesNotTake) {
  FakeRecorder recorder(FakeRecorder::Mode::CloseUnanswered);
  RecorderPortSetting port(FakeRecorder::UnusedPort());
  TestDeviceClient client;
  OweAClearAndAnAlarm(client, port, recorder.Port());
  ASSERT_TRUE(client.StartEventListener(0, nullptr));
  ASSERT_TRUE(recorder.WaitForRequests(6, 20000));  // two offers, three attempts each
  for (const auto& request : recorder.Requests()) EXPECT_EQ("VideoMeta", request.Field("Operation"));
}

// An overlay update: the first object's values share the first record with
// the command, each further object starts a row of its own.
TEST_F(RequestChannel, VideoMetaWithObjectsTravelsAsOneRecordPerObject) {
  FakeRecorder recorder;
  RecorderPortSetting port(recorder.Port());
  TestDeviceClient client;
  CFastRequest request;
  request.ServerCommand(133);
  request.AddParam("Operation", "VideoMeta");
  request.AddParam("RuleID", 5L);
  for (int object = 0; object < 2; ++object) {
    request.AddParam("Top", long(10 * object));
    request.AddParam("Trail", object ? "1,2;3,4" : "");
    request.NewRow();
  }
  EXPECT_NE(0, client.SendRequestToQuorl(request));
  ASSERT_TRUE(recorder.WaitForRequests(1));
  auto seen = recorder.Requests()[0];
  ASSERT_EQ(2u, seen.rows.size());
  EXPECT_EQ("VideoMeta", seen.rows[0]["Operation"]);
  EXPECT_EQ("0", seen.rows[0]["Top"]);
  EXPECT_EQ("10", seen.rows[1]["Top"]);
  EXPECT_EQ("1,2;3,4", seen.rows[1]["Trail"]);
}

// The stop event does not interrupt a request that is already under way, but
// deleting the client closes its connection.
TEST_F(RequestChannel, DeletingTheClientClosesItsConnection) {
  FakeRecorder recorder;
  RecorderPortSetting port(recorder.Port());
  {
    TestDeviceClient client;
    EXPECT_NE(0, SendAlarm(client, 1));
  }
  TestDeviceClient other;
  EXPECT_NE(0, SendAlarm(other, 2));
  EXPECT_EQ(2, recorder.Connections());
}

}  // namespace
