/*
 * Drives a TestVideoIQClient against a FakeVideoIQCamera and checks what reaches the fixture's
 * recorder, where each alarm appears as a "RuleID,Alarmed,Silent" string. SetUp builds the fixture
 * and the client with two rule mappings: 7 for "Zone A", not silent, and 8 for "Zone B", silent.
 * The camera is started per test, and only then does the client learn its HTTP port. A test then
 * starts the event listener, pushes notification blocks and waits for alarms. Back-off pauses are
 * read per stop event, so the listener's pauses are kept apart from any other thread's. The last
 * tests cover GetRules, which reads the rule list and falls back to the notification history.
 */
#include "ExternalAnalytics/VideoIQClient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "VideoIQTestSupport.h"
#include "peers/FakeVideoIQCamera.h"
#include "support/HangGuard.h"
#include "support/TestSupport.h"

using namespace quorl_test;

namespace {

// Shared fixture: the test environment and the client exist for every test, but the camera exists
// only in tests that call StartCamera or Listen.
class VideoIQ : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_TEST_NAMESPACE();
    env = std::make_unique<VideoIQFixture>();
    client = std::make_unique<TestVideoIQClient>();
    client->QuorlCameraNumber(env->camera);
    client->Username("admin");
    client->Password("secret");
    client->AddRuleMapping(7, "Zone A", 0);
    client->AddRuleMapping(8, "Zone B", 1);
  }
  // The client is reset before the camera, so its listener is torn down while the camera it is
  // connected to still exists.
  void TearDown() override {
    client.reset();
    device.reset();
  }

  // The camera's port is known only once it is built, so the client's HTTP port is set here, after
  // SetUp.
  void StartCamera(FakeVideoIQCamera::Auth auth = FakeVideoIQCamera::Auth::Basic) {
    FakeVideoIQCamera::Options options;
    options.auth = auth;
    device = std::make_unique<FakeVideoIQCamera>(options);
    client->HTTPPort(device->Port());
  }
  // The camera, the listener, and the first stream open.
  void Listen(FakeVideoIQCamera::Auth auth = FakeVideoIQCamera::Auth::Basic) {
    StartCamera(auth);
    client->StartEventListener(0, nullptr);
    ASSERT_TRUE(device->WaitForStream(1));
  }
  // Only pauses recorded against the listener's stop event are returned, so pauses taken by any
  // other thread of the client are not counted.
  std::vector<DWORD> ListenerPauses() { return BackOffPausesOn(client->GetEventListenerStopEvent()); }
  std::vector<std::string> Alarms() { return AlarmsSeen(env->recorder); }

  std::unique_ptr<VideoIQFixture> env;
  std::unique_ptr<FakeVideoIQCamera> device;
  std::unique_ptr<TestVideoIQClient> client;
};

// An incident opening: its id, its rule name and a start time, closed by endIncident. End carries
// only the id and an end time, so the client must find the rule from the incident it opened.
std::string Start(const std::string& id, const std::string& rule) {
  return NotificationBlock({"incidentId=" + id, "ruleName=" + rule, "startTime=2026-12-13T00:00:00Z", "endIncident"});
}
std::string End(const std::string& id) {
  return NotificationBlock({"incidentId=" + id, "endTime=2026-12-13T00:01:00Z", "endIncident"});
}

TEST_F(VideoIQ, IdentifiesItselfAndTakesItsAddressFromTheChannel) {
  EXPECT_STREQ("VideoIQ", client->GetDevicePrefix());
  EXPECT_EQ(1, client->HTTPAuthRequired());
  EXPECT_STREQ("127.0.0.1", client->GetDeviceIP());
}

struct StreamStep {
  const char* what;
  std::string block;
  std::vector<std::string> alarms;  // (RuleID, Alarmed, Silent) sent for it
};

// Alarms follow a count of open incidents per rule. Rule 7 is raised by 101 ("7,1,0"), stays
// raised through 102 and the end of 101, and is cleared only when 102 ends ("7,0,0").
TEST_F(VideoIQ, NotificationBlocksBecomeAlarmsOfTheirMappedRules) {
  Listen();
  EXPECT_EQ(0, client->GetIsReceivingEvents());
  ASSERT_TRUE(device->Push(NotificationBlock({"endKeepAlive"})));
  ASSERT_TRUE(WaitFor([&] { return client->GetIsReceivingEvents() == 1; })) << "a keep-alive marks the stream";

  const StreamStep steps[] = {
      {"the start of an incident raises its rule", Start("101", "Zone A"), {"7,1,0"}},
      {"a second incident of that rule sends nothing", Start("102", "Zone A"), {}},
      {"the first incident ending sends nothing", End("101"), {}},
      {"an incident without a time sends nothing", NotificationBlock({"incidentId=103", "ruleName=Zone B", "endIncident"}),
       {}},
      {"an unmapped rule sends nothing", Start("104", "Lobby"), {}},
      {"the end of an unknown incident sends nothing", End("999"), {}},
      {"a keep-alive sends nothing", NotificationBlock({"endKeepAlive"}), {}},
      {"the last incident ending clears the rule", End("102"), {"7,0,0"}},
      {"a silent rule, a block closed by endClip, blanks around the lines",
       NotificationBlock({"  incidentId=105 ", "ruleName=Zone B\t", "", "startTime=2026-12-13T00:02:00Z", "endClip"}),
       {"8,1,1"}},
      {"keys in any order, other lines ignored",
       NotificationBlock({"cameraName=Gate", "startTime=x", "ruleName=Zone A", "incidentId=106", "endIncident"}),
       {"7,1,0"}},
      {"an incident reported active again while its rule is raised raises it again", Start("106", "Zone A"),
       {"7,1,0"}},
      {"the end", End("106"), {"7,0,0"}},
  };
  std::vector<std::string> expected;
  // The expected alarms accumulate across the steps, because each check compares the whole list
  // the recorder has seen so far.
  for (const StreamStep& step : steps) {
    ASSERT_TRUE(device->Push(step.block)) << step.what;
    expected.insert(expected.end(), step.alarms.begin(), step.alarms.end());
    // Steps that send nothing are checked by the ones after them.
    if (!step.alarms.empty()) {
      ASSERT_TRUE(env->WaitForAlarms(expected.size())) << step.what;
    }
    EXPECT_EQ(expected, Alarms()) << step.what;
  }
  // A single stream opened means none of these blocks caused the client to drop it and reconnect.
  EXPECT_EQ(1, client->GetIsReceivingEvents());
  EXPECT_EQ(1, device->StreamsOpened());
}

// The data handed to the host is the block with the blanks at the front of each line trimmed and
// every line ended by CRLF. Only incident 201 maps to a rule, so one alarm is sent.
TEST_F(VideoIQ, DiagnosticModeHandsEachClosedBlockToTheHostAndStillSendsAlarms) {
  client->DiagnosticMode(1);
  Listen();
  const struct {
    std::string block, data;
  } cases[] = {
      {NotificationBlock({" incidentId=201", "cameraName=Gate", "ruleName=Zone A", "startTime=x", "endIncident now"}),
       "incidentId=201\r\ncameraName=Gate\r\nruleName=Zone A\r\nstartTime=x\r\nendIncident now\r\n"},
      {NotificationBlock({"endKeepAlive"}), "endKeepAlive\r\n"},
      {NotificationBlock({"clipId=3", "endClip"}), "clipId=3\r\nendClip\r\n"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(device->Push(c.block));
    EXPECT_TRUE(WaitFor([&] { return std::string(client->GetNotificationData()) == c.data; })) << c.data;
  }
  EXPECT_EQ((std::vector<std::string>{"7,1,0"}), Alarms());
}

// A stream the camera closes clears both mapped rules, so the raise is followed by two more
// alarms: three in all.
TEST_F(VideoIQ, AStreamTheCameraEndsClearsEveryMappedRuleAndIsFollowedAfterThePause) {
  Listen();
  ASSERT_TRUE(device->Push(Start("301", "Zone A")));
  ASSERT_TRUE(env->WaitForAlarms(1));
  device->CloseStreams();
  ASSERT_TRUE(env->WaitForAlarms(3));
  std::vector<std::string> alarms = Alarms();
  // The two clears may come in either order, so they are compared as a set, with the first alarm
  // (the raise) left out.
  EXPECT_EQ((std::set<std::string>{"7,0,0", "8,0,1"}), std::set<std::string>(alarms.begin() + 1, alarms.end()));
  ASSERT_TRUE(device->WaitForStream(2));
  EXPECT_EQ((std::vector<DWORD>{1000}), ListenerPauses());
  EXPECT_EQ(0, client->GetIsReceivingEvents());
  EXPECT_EQ(1, client->IsEventListenerRunning());
  // The counts started over: the same incident raises its rule again.
  ASSERT_TRUE(device->Push(Start("301", "Zone A")));
  ASSERT_TRUE(env->WaitForAlarms(4));
  EXPECT_EQ("7,1,0", Alarms().back());
}

// Up to the ceiling of thirty seconds, which a doubling would pass (32 s).
TEST_F(VideoIQ, PausesDoubleWhileTheCameraIsNotReadyAndStartOverAfterAStream) {
  // Seven refusals after the close give eight pauses: 1000 doubles through 16000, and the next
  // doubling (32000) is capped to 30000 for the rest. Once a stream opens, the next pause starts
  // again at 1000.
  Listen();
  device->SetStreamUnavailableFor(7);
  device->CloseStreams();
  // The pauses add up to 121000 ms; waited at a fiftieth, that is about 2.4 s, inside the 30 s
  // bound.
  ASSERT_TRUE(device->WaitForStream(2, 30000));  // the pauses are waited a fiftieth: 2.4 s
  device->CloseStreams();
  ASSERT_TRUE(device->WaitForStream(3));
  EXPECT_EQ((std::vector<DWORD>{1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000, 1000}), ListenerPauses());
}

// Text the listener cannot hold ends the stream as a lost connection does.
TEST_F(VideoIQ, OverlongInputEndsTheStreamAndTheListenerConnectsAgain) {
  // Each case overruns one of the listener's two limits. The second pushes 300 lines of 4007 bytes
  // each, 1,202,100 bytes, past 1048576 without ever closing the block.
  const struct {
    const char* what;
    std::string text;
    const char* logged;
  } cases[] = {
      {"a line longer than the line buffer", "incidentId=" + std::string(5000, '7') + "\r\n",
       "notification line longer than 4095 bytes: stream dropped"},
      {"a block that is never closed",
       [] {
         std::string lines;
         for (int i = 0; i < 300; ++i) lines += "note=" + std::string(4000, 'n') + "\r\n";
         return lines;
       }(),
       "notification block larger than 1048576 bytes: stream dropped"},
  };
  Listen();
  // Numbers the streams: every dropped stream is followed by a new one, so each case waits for the
  // next number.
  int stream = 1;
  for (const auto& c : cases) {
    std::vector<std::string> logged = LoggedDuring([&] {
      // An incident is opened first so that the drop has a raised rule to clear. Each case then
      // yields three alarms: the raise and the clears of both rules.
      ASSERT_TRUE(device->Push(Start("401", "Zone A")));
      device->Push(c.text);  // the listener may close before it has all
      ASSERT_TRUE(device->WaitForStream(++stream)) << c.what;
    });
    EXPECT_TRUE(AnyHolds(logged, c.logged)) << c.what;
    // After case n the recorder holds 3n alarms; with stream now n + 1, that is 3 * (stream - 1).
    ASSERT_TRUE(env->WaitForAlarms(3 * static_cast<size_t>(stream - 1))) << c.what;
    std::vector<std::string> alarms = Alarms();
    // The third alarm from the end is this case's raise, since the two clears come after it.
    EXPECT_EQ((std::vector<std::string>{"7,1,0"}), std::vector<std::string>(alarms.end() - 3, alarms.end() - 2))
        << c.what;
  }
  EXPECT_EQ(6u, Alarms().size());
}

// A refusal of the credentials, with a challenge or without one.
class VideoIQRefusal : public VideoIQ, public ::testing::WithParamInterface<int> {};

// A 401 or 403 on the first connection ends the listener at once: one connection, no back-off
// pause and no stream.
TEST_P(VideoIQRefusal, AtOnceEndsTheListenerWithoutRetries) {
  StartCamera();
  device->SetRefusing(GetParam());
  client->StartEventListener(0, nullptr);
  ASSERT_TRUE(client->WaitForListenerRunsEnded(1));
  EXPECT_EQ(1, device->Connections());
  EXPECT_TRUE(ListenerPauses().empty());
  EXPECT_EQ(0, device->StreamsOpened());
  EXPECT_EQ(1, client->IsEventListenerRunning()) << "until the next stop and join";
  EXPECT_TRUE(Alarms().empty());
}

// A camera that refuses after a restart (its accounts reset, or locked for a
// while) is asked again, at the longest pause only, and followed once it
// accepts; a run of refusals is logged once.
TEST_P(VideoIQRefusal, AfterALostStreamIsAskedAgainAtTheLongestPause) {
  // Digest authentication, so each request is challenged before it is answered.
  Listen(FakeVideoIQCamera::Auth::Digest);
  std::vector<std::string> logged = LoggedDuring([&] {
    device->SetRefusing(GetParam());
    int connections = device->Connections();
    device->CloseStreams();
    // Closing the stream clears both mapped rules, giving two alarms before any reconnect.
    ASSERT_TRUE(env->WaitForAlarms(2));  // the mapped rules cleared
    // Waits for two more closed connections, the two refused attempts, before the camera accepts
    // again.
    ASSERT_TRUE(device->WaitForClosedConnections(connections + 2));  // two refusals
    EXPECT_EQ(0, client->GetIsReceivingEvents());
    EXPECT_EQ(1, client->IsEventListenerRunning());
    device->SetRefusing(0);
    ASSERT_TRUE(device->WaitForStream(2));
  });
  // This camera's lines only: the other status's case may run at the same time.
  EXPECT_EQ(1u, Holding(logged, "camera " + std::to_string(env->camera) + " refused the credentials").size());
  std::vector<DWORD> pauses = ListenerPauses();
  ASSERT_GE(pauses.size(), 3u);
  EXPECT_EQ(1000u, pauses.front()) << "a lost stream is followed after the first pause";
  // After the first pause, every pause while the camera refuses is the longest one, with no
  // doubling up to it.
  for (size_t i = 1; i < pauses.size(); ++i) EXPECT_EQ(VideoIQClient::kMaxReconnectDelayMs, pauses[i]) << i;
  // The stream that came back delivers.
  ASSERT_TRUE(device->Push(Start("501", "Zone A")));
  ASSERT_TRUE(env->WaitForAlarms(3));
  EXPECT_EQ("7,1,0", Alarms().back());
}

INSTANTIATE_TEST_SUITE_P(Statuses, VideoIQRefusal, ::testing::Values(401, 403));

// A port with nothing listening ends the listener without any back-off pause or alarm.
TEST_F(VideoIQ, ACameraThatCannotBeReachedEndsTheListener) {
  client->HTTPPort(FakeRecorder::UnusedPort());
  client->StartEventListener(0, nullptr);
  ASSERT_TRUE(client->WaitForListenerRunsEnded(1));
  EXPECT_TRUE(ListenerPauses().empty());
  EXPECT_TRUE(Alarms().empty());
}

// A stop closes the stream and lets the client be deleted within the guard's two seconds. The rule
// raised before the stop is not cleared by an alarm.
TEST_F(VideoIQ, AStopEndsBothThreadsPromptlyAndSendsNoAlarm) {
  Listen();
  ASSERT_TRUE(device->Push(Start("501", "Zone A")));
  ASSERT_TRUE(env->WaitForAlarms(1));
  client->StopEventListener();
  EXPECT_TRUE(device->WaitForNoOpenStream(2000)) << "the stream is closed at once";
  {
    HangGuard guard(std::chrono::seconds(2), "deleting a stopped VideoIQ client");
    client.reset();
  }
  EXPECT_EQ((std::vector<std::string>{"7,1,0"}), Alarms());
  // The overlay is cleared as the RTSP thread ends, stop or not.
  std::vector<FakeRecorder::Request> overlays = env->RequestsOf("VideoMeta");
  // The one overlay request is the clear for rule 7: only the Command, Operation and RuleID
  // columns, with no object rows.
  ASSERT_EQ(1u, overlays.size());
  EXPECT_EQ("7", overlays[0].Field("RuleID"));
  EXPECT_EQ((std::vector<std::string>{"Command", "Operation", "RuleID"}), overlays[0].columns);
}

// The listener can be started again after a stop, and the new stream delivers: Zone B maps to the
// silent rule 8.
TEST_F(VideoIQ, AStoppedListenerStartsAgain) {
  Listen();
  client->StopEventListener();
  ASSERT_TRUE(device->WaitForNoOpenStream());
  client->StartEventListener(0, nullptr);
  ASSERT_TRUE(device->WaitForStream(2));
  ASSERT_TRUE(device->Push(Start("601", "Zone B")));
  ASSERT_TRUE(env->WaitForAlarms(1));
  EXPECT_EQ("8,1,1", Alarms()[0]);
}

// ---- rules ----

const char kRuleList[] =
    "<?xml version=\"1.0\"?>\n"
    "<viq:ViqRuleList xmlns:viq=\"urn:videoiq-com\">"
    "<viq:ViqRule><viq:name>Gate</viq:name><viq:enabled>true</viq:enabled></viq:ViqRule>"
    "<viq:ViqRule><viq:name>Parking</viq:name><viq:enabled>false</viq:enabled></viq:ViqRule>"
    "<viq:ViqRule><viq:enabled>true</viq:enabled></viq:ViqRule>"
    "<viq:ViqRule><viq:name>Fence North</viq:name><viq:enabled>true</viq:enabled></viq:ViqRule>"
    "</viq:ViqRuleList>";
const char kNoneEnabled[] =
    "<viq:ViqRuleList xmlns:viq=\"urn:videoiq-com\"><viq:ViqRule><viq:name>Parking</viq:name>"
    "<viq:enabled>false</viq:enabled></viq:ViqRule></viq:ViqRuleList>";
// Blocks closed by endRule. Door appears twice and one block has no ruleName, so the names taken
// from the history are Door and Lobby.
const char kHistory[] =
    "incidentId=1\r\nruleName=Door\r\nstartTime=x\r\nendRule\r\n"
    "ruleName=Lobby\r\nendRule\r\n"
    "endRule\r\n"
    "ruleName=Door\r\nendRule\r\n";

// names is a set because the names taken from the history come in the map's order, not the
// history's.
struct RulesCase {
  const char* what;
  std::string rules, history;
  int result;
  std::set<std::string> names;  // the history's order is the map's
  std::vector<std::string> paths;
};

void PrintTo(const RulesCase& c, std::ostream* os) { *os << c.what; }

class VideoIQRules : public VideoIQ, public ::testing::WithParamInterface<RulesCase> {};

// Splits the text at each CRLF into a set. An empty text gives {""}, which is why the case with
// neither source expects that.
std::set<std::string> Lines(const std::string& text) {
  std::set<std::string> lines;
  size_t at = 0;
  while (at <= text.size()) {
    size_t end = text.find("\r\n", at);
    lines.insert(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 2;
  }
  return lines;
}

// Only authorized requests are compared, so challenge round trips do not show up in the paths. The
// history is requested only when the rule list gives no enabled name.
TEST_P(VideoIQRules, ComeFromTheRuleListOrTheHistory) {
  const RulesCase& c = GetParam();
  StartCamera(FakeVideoIQCamera::Auth::Digest);
  device->SetRules(c.rules);
  device->SetHistory(c.history);
  CString text;
  EXPECT_EQ(c.result, client->GetRules(text));
  std::string names(text);
  // The names are joined with CRLF between them, never after the last one.
  EXPECT_TRUE(names.empty() || (names.back() != '\n' && names.back() != '\r')) << "no trailing line end: " << names;
  EXPECT_EQ(c.names, Lines(names));
  std::vector<std::string> paths;
  for (const auto& request : device->Requests())
    if (request.authorized) paths.push_back(request.line);
  EXPECT_EQ(c.paths, paths);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, VideoIQRules,
    ::testing::Values(
        RulesCase{"enabled rules of the list", kRuleList, kHistory, 1, {"Gate", "Fence North"},
                  {"GET /PSIA/VIQ/Detection/rules"}},
        RulesCase{"no enabled rule: the history, each name once", kNoneEnabled, kHistory, 1, {"Door", "Lobby"},
                  {"GET /PSIA/VIQ/Detection/rules", "GET /notifications/history"}},
        RulesCase{"a list that is not XML", "<viq:ViqRuleList", kHistory, 1, {"Door", "Lobby"},
                  {"GET /PSIA/VIQ/Detection/rules", "GET /notifications/history"}},
        RulesCase{"neither", "", "", 0, {""},
                  {"GET /PSIA/VIQ/Detection/rules", "GET /notifications/history"}}));

// The set comparison above cannot see order, so this test checks that the list's document order
// and the CRLF join are kept.
TEST_F(VideoIQ, RulesOfTheListKeepTheirDocumentOrder) {
  StartCamera();
  device->SetRules(kRuleList);
  CString text;
  ASSERT_EQ(1, client->GetRules(text));
  EXPECT_STREQ("Gate\r\nFence North", text);
}

}  // namespace
