/*
 * Google tests for the Cpro analytics client. They cover splitting a raw stream read into thermal
 * JSON messages and an XML document, and turning thermal and tamper events into queued records and
 * alarms. They also list rules and counter names from a fake camera's pages, and run the event
 * listener against a fake camera and a fake recorder. TestCproClient shortens the tamper and
 * reconnect periods, exposes the event-queue thread and direct document feeding, and stops the
 * listener before the queue when destroyed. Each Cpro fixture owns a fake recorder, a setting made
 * from its port, and a client with three rule mappings; stream and rule fixtures point a client at
 * the fake camera through a registry channel of this process. Alarms come back from the recorder
 * as "rule,flag,extra" strings: the flag is 1 for the tamper start and 0 for its end, and the
 * extra value matches the mapping's third argument.
 */
#include "ExternalAnalytics/CproClient.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AnalyticsDatabaseSetting.h"
#include "Common/Registry.h"
#include "CommonL/List.h"
#include "RecordedPauses.h"
#include "TestDeviceClient.h"
#include "peers/FakeCproCamera.h"
#include "support/HangGuard.h"
#include "support/LoopbackPeer.h"
#include "support/TestSupport.h"

using namespace quorl_test;

namespace {

// Credentials that the fake camera is built with and that the client is given, so only a changed
// password is refused.
const char kUser[] = "admin";
const char kPassword[] = "s3cret";
// Registry node holding the client's settings, such as the statistics minimum read at
// construction.
const char kAnalyticsKey[] = "SOFTWARE\\DRX Tech\\ExternalAnalytics";

// ---- splitting one read of the stream ----

struct SplitCase {
  // Bytes of one read as the camera would send them, copied into a zeroed buffer by the test.
  std::string read;
  // Thermal JSON messages expected from the read, in stream order.
  std::vector<std::string> messages;
  // Document text expected to be handed on, or empty when none is.
  std::string document;
};

class StreamSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(StreamSplit, GivesTheThermalMessagesAndTheDocument) {
  // One byte more than the read size, all zero, so a read that fills every counted byte still ends
  // in a terminator.
  std::vector<BYTE> buffer(CproClient::kStreamReadBytes + 1, 0);
  std::copy(GetParam().read.begin(), GetParam().read.end(), buffer.begin());
  // Only kStreamReadBytes are offered, so the spare zero byte is outside what the split may use.
  CproClient::StreamRead read = CproClient::SplitStreamRead(buffer.data(), CproClient::kStreamReadBytes);
  std::vector<std::string> messages;
  for (const CString& message : read.thermalMessages) messages.emplace_back(message);
  EXPECT_EQ(GetParam().messages, messages);
  EXPECT_EQ(GetParam().document, std::string(read.document));
}

// A thermal start for zone 2; the thermal tests expect it to queue "Temperature Alarm Area 3".
const char kBegin[] = R"({"status":"begin","zone":{"id":2},"temperature":{"avg":31}})";
const char kEnd[] = R"({"status":"end","zone":{"id":0}})";
const char kDocument[] = "<?xml version=\"1.0\"?><vca><events/></vca>";

// In the full-buffer case the 26 bytes of declaration and "<vca>" plus kStreamReadBytes - 27 'x'
// fill kStreamReadBytes - 1 bytes, none of them "</vca>". The "<?XML" case shows the declaration
// is matched without regard to case, and the "STATUS" case shows a message key in capitals is
// still split off.
INSTANTIATE_TEST_SUITE_P(
    Reads, StreamSplit,
    ::testing::Values(
        SplitCase{std::string("--b\r\n") + kBegin + "\r\n--b\r\n" + kEnd + "\r\n--b\r\n" + kDocument, {kBegin, kEnd},
                  kDocument},
        // A "}}" ahead of the next message ends the scan.
        SplitCase{std::string("x}}") + kBegin + kDocument, {}, kDocument},
        SplitCase{std::string(kBegin) + "}}" + kEnd + kDocument, {kBegin}, kDocument},
        SplitCase{R"({"STATUS":"begin","zone":{"id":1}})" + std::string(kDocument),
                  {R"({"STATUS":"begin","zone":{"id":1}})"}, kDocument},
        // Without its declaration the document is not handed on.
        SplitCase{std::string(kEnd) + "<vca><events/></vca>", {kEnd}, ""},
        SplitCase{"<?XML version=\"1.0\"?><vca/></vca>", {}, "<?XML version=\"1.0\"?><vca/></vca>"},
        // A full buffer without the document's end holds no document.
        SplitCase{"<?xml version=\"1.0\"?><vca>" + std::string(CproClient::kStreamReadBytes - 27, 'x'), {}, ""},
        SplitCase{"", {}, ""}));

// ---- the client ----

// A channel of this process alone, so parallel tests never share a row.
int OwnChannel(int offset) { return 200000 + (getpid() % 100000) * 10 + offset; }

// Stores the camera address under the channel's registry node, which is where GetDeviceIP and the
// stream connection find it; the node is opened with full access so it can be made.
void WriteChannelAddress(int camera, const char* address) {
  CString path;
  path.Format("SOFTWARE\\DRX Tech\\Quorl DVR\\Channel%d", camera);
  CRegistry registry;
  registry.ChangeNode(path, nullptr, 0, KEY_ALL_ACCESS);
  registry.WriteValue("IPCameraAddress", address);
}

// Short periods so no test waits for the real ones.
class TestCproClient : public RecordedPauses<CproClient> {
 public:
  // The tamper timer ends an alarm after 300 ms, and reconnect pauses run from 50 ms up to 200 ms,
  // doubling in between as the pause tests show.
  TestCproClient() {
    m_timing.tamperPeriodMs = 300;
    m_timing.firstReconnectDelayMs = 50;
    m_timing.maxReconnectDelayMs = 200;
  }
  // The listener is stopped and joined before the queue thread, so no listener run can hand
  // records to a queue that is already gone.
  ~TestCproClient() override {
    StopAndJoinEventListener();
    StopQueue();
  }
  // Gives tests write access to the timings, which they change before Start so the listener uses
  // the new values.
  Timing& Times() { return m_timing; }
  // The event-queue thread outside a listener run.
  void StartQueue() { StartVCAEventsQueue(); }
  void StopQueue() { StopVCAEventsQueue(); }
  // Parses the XML and hands it to ProcessVCAEvents as the stream would; a failed parse fails the
  // test and returns before anything is processed.
  void Feed(const std::string& xml) {
    Document document = std::make_shared<MSXML2::IXMLDOMDocument2>();
    ASSERT_EQ(1, document->loadXML(xml.c_str())) << xml;
    ProcessVCAEvents(document);
  }
};

// Builds one <event>; the <type> element is written only when a type is given, as for "tamper".
std::string Event(const std::string& id, const std::string& rule, const std::string& status,
                  const std::string& type = "") {
  return "<event><id>" + id + "</id>" + (type.empty() ? "" : "<type>" + type + "</type>") + "<rule_name>" + rule +
         "</rule_name><status>" + status + "</status></event>";
}

// Wraps events in the declaration and <vca><events> that a stream document carries; Events("") is
// the empty document the heartbeat tests push.
std::string Events(const std::string& events) {
  return "<?xml version=\"1.0\"?><vca><events>" + events + "</events></vca>";
}

// id|rule|status, then |details when asked.
std::string Queued(VCAEvent* event, bool withDetails = true) {
  // Takes ownership of the dequeued record so it is deleted on every path, including the early
  // return.
  std::unique_ptr<VCAEvent> owned(event);
  // A null record, meaning an empty queue, gives "" so it can be compared with the empty
  // expectations.
  if (!owned) return "";
  std::string text = std::string(owned->id) + "|" + std::string(owned->ruleName) + "|" + std::string(owned->status);
  return withDetails ? text + "|" + std::string(owned->details) : text;
}

class Cpro : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_TEST_NAMESPACE();
    // Made from the fake recorder's port and kept for the test's life, so the client's alarm
    // requests reach the fake recorder.
    recorderPort = std::make_unique<RecorderPortSetting>(recorder.Port());
    client = std::make_unique<TestCproClient>();
    // Rule 7 serves door events and rule 9 thermal zone 0; rule 5 is the only mapping whose third
    // argument is 1, which shows up as the last field of its alarms.
    client->AddRuleMapping(7, "Door", 0);
    client->AddRuleMapping(9, "Temperature Alarm Area 1", 0);
    client->AddRuleMapping(5, "Tamper Detection", 1);
  }
  // Alarms of one rule, in the order the recorder saw them.
  std::vector<std::string> AlarmsOf(const std::string& ruleId) {
    std::vector<std::string> alarms;
    // Matches "ruleId," at the start only, so rule "7" does not pick up alarms of a rule such as
    // "70".
    for (const std::string& alarm : AlarmsSeen(recorder))
      if (alarm.rfind(ruleId + ",", 0) == 0) alarms.push_back(alarm);
    return alarms;
  }
  // Polls the recorder every 10 ms and returns true as soon as at least n alarms are seen; the
  // default 5000 ms bounds the wait.
  bool WaitForAlarms(size_t n, int timeoutMs = 5000) {
    for (int waited = 0; waited < timeoutMs; waited += 10) {
      if (AlarmsSeen(recorder).size() >= n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // The camera of the channel (one of this process's own) is the fake one.
  void PointAtCamera(CproClient& target, int channelOffset) {
    // The offset keeps each fixture's channel apart within this process, e.g. pid 4321 and offset
    // 2 give 200000 + 43210 + 2 = 243212.
    int channel = OwnChannel(channelOffset);
    WriteChannelAddress(channel, "127.0.0.1");
    target.QuorlCameraNumber(channel);
    target.HTTPPort(camera->Port());
    target.Username(kUser);
    target.Password(kPassword);
  }

  FakeRecorder recorder;
  std::unique_ptr<RecorderPortSetting> recorderPort;
  std::unique_ptr<TestCproClient> client;
  std::unique_ptr<FakeCproCamera> camera;
};

TEST_F(Cpro, DeviceTypesSixAndSevenDifferOnlyInTheirPrefix) {
  // The branded type reports its own prefix, requires HTTP authentication, and still reads its IP
  // from the channel's registry value like the base client.
  CproClientPm branded;
  EXPECT_STREQ("Cpro", client->GetDevicePrefix());
  EXPECT_STREQ("Pelmora KARVO-IP-B", branded.GetDevicePrefix());
  EXPECT_EQ(1, branded.HTTPAuthRequired());
  int camera = OwnChannel(0);
  WriteChannelAddress(camera, "10.9.8.7");
  branded.QuorlCameraNumber(camera);
  EXPECT_STREQ("10.9.8.7", branded.GetDeviceIP());
}

TEST_F(Cpro, StatisticsMinimumIsReadWhenTheClientIsMade) {
  CRegistry registry;
  registry.ChangeNode(kAnalyticsKey, nullptr, 0, KEY_ALL_ACCESS);
  // The value is written before the first client is made and deleted before the second, so each
  // one shows what was in the registry when it was built.
  registry.WriteValue("CProStatsMinSeconds", DWORD(12));
  TestCproClient configured;
  registry.DeleteValue("CProStatsMinSeconds");
  TestCproClient defaulted;
  EXPECT_EQ(12, configured.StatsMinSeconds());
  // With no registry value the minimum is 5 seconds.
  EXPECT_EQ(5, defaulted.StatsMinSeconds());
}

// ---- thermal messages ----

struct ThermalCase {
  std::string message;
  std::string queued;  // id|rule|status|details, "" for nothing
};

class ThermalMessages : public Cpro, public ::testing::WithParamInterface<ThermalCase> {};

TEST_P(ThermalMessages, QueueTheirAlarmAreaOrNothing) {
  // With diagnostic mode on, the client keeps the message as its notification data, which the last
  // check reads.
  client->DiagnosticMode(1);
  client->ProcessThermalEvents(GetParam().message.c_str());
  EXPECT_EQ(GetParam().queued, Queued(client->RemoveVCAEvent()));
  // Each message queues at most one record.
  EXPECT_EQ(nullptr, client->RemoveVCAEvent());
  // Even a message that queues nothing marks the client as receiving events.
  EXPECT_EQ(1, client->GetIsReceivingEvents());
  // The host sees the message only when it made an event.
  EXPECT_EQ(GetParam().queued.empty() ? "" : GetParam().message, std::string(client->GetNotificationData()));
}

// Area numbers are the zone id plus one, worked without int overflow: id 2147483647 gives Area
// 2147483648. Status "begin" queues 1, "end" queues 3, and any other status, even a number, queues
// an empty status. A zone id that is a string, negative or fractional, a missing zone, wrongly
// typed members, a non-object, unparsable text, deep nesting and an empty message all queue
// nothing.
INSTANTIATE_TEST_SUITE_P(
    Messages, ThermalMessages,
    ::testing::Values(
        ThermalCase{kBegin, "Thermal2|Temperature Alarm Area 3|1|testtset"},
        ThermalCase{kEnd, "Thermal0|Temperature Alarm Area 1|3|testtset"},
        ThermalCase{R"({"status":"hot","zone":{"id":4}})", "Thermal4|Temperature Alarm Area 5||testtset"},
        ThermalCase{R"({"status":7,"zone":{"id":4}})", "Thermal4|Temperature Alarm Area 5||testtset"},
        ThermalCase{R"({"status":"begin","zone":{"id":2147483647}})",
                    "Thermal2147483647|Temperature Alarm Area 2147483648|1|testtset"},
        ThermalCase{R"({"status":"begin","zone":{"id":"2"}})", ""},
        ThermalCase{R"({"status":"begin","zone":{"id":-1}})", ""},
        ThermalCase{R"({"status":"begin","zone":{"id":2.5}})", ""},
        ThermalCase{R"({"status":"begin"})", ""},
        // Values of the wrong type, which JsonCpp would not survive being indexed.
        ThermalCase{R"({"status":"begin","zone":"2"})", ""},
        ThermalCase{R"({"status":"begin","zone":[2]})", ""},
        ThermalCase{R"({"status":"begin","zone":{"id":1},"temperature":30})", ""},
        ThermalCase{R"(["status","begin"])", ""}, ThermalCase{R"({"status":"begin","zone":{"id":1})", ""},
        ThermalCase{std::string(5000, '[') + std::string(5000, ']'), ""}, ThermalCase{"", ""}));

// A zone that is a string drops the message, and the drop is journalled at warning priority.
TEST_F(Cpro, DroppedThermalMessageIsLogged) {
  client->ProcessThermalEvents(R"({"status":"begin","zone":"2"})");
  auto entry = WaitForJournalMessage("QUORL Cpro thermal message dropped");
  ASSERT_TRUE(entry);
  EXPECT_EQ("LOG_WARNING", (*entry)["PRIORITY"]);
}

// ---- tamper ----

TEST_F(Cpro, TamperStartIsEndedByTheTimer) {
  // The queue thread must run for queued records to become alarm requests.
  client->StartQueue();
  auto started = std::chrono::steady_clock::now();
  client->Feed(Events(Event("77", "ignored", "2", "tamper")));
  ASSERT_TRUE(WaitForAlarms(2));
  EXPECT_EQ((std::vector<std::string>{"5,1,1", "5,0,1"}), AlarmsSeen(recorder));
  // The last request is the timer's end, so the time from the feed to it is at least the 300 ms
  // tamper period.
  auto held = recorder.Requests().back().at - started;
  EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(held).count(), 300);
}

TEST_F(Cpro, TamperRecordsShareTheTimersKey) {
  // Records are fed straight in, with no queue thread started, so they stay queued for the test to
  // read back in order.
  client->Feed(Events(Event("77", "ignored", "2", "tamper") + Event("78", "x", "3", "tamper") +
                      Event("79", "Door", "2")));
  // A tamper's own id and rule name are replaced by "TamperAlarm" and "Tamper Detection", and its
  // status 2 is queued as 1. The door event keeps its id, rule and status 2.
  EXPECT_EQ("TamperAlarm|Tamper Detection|1", Queued(client->RemoveVCAEvent(), false));
  EXPECT_EQ("TamperAlarm|Tamper Detection|3", Queued(client->RemoveVCAEvent(), false));
  EXPECT_EQ("79|Door|2", Queued(client->RemoveVCAEvent(), false));
}

// The camera's own end closes the alarm at once; the timer's later end finds
// nothing left to close.
TEST_F(Cpro, TamperEndOfTheCameraClosesTheAlarmBeforeTheTimer) {
  // Shorter than the default so the timer's end falls within the 600 ms wait below.
  client->Times().tamperPeriodMs = 200;
  client->StartQueue();
  client->Feed(Events(Event("1", "", "2", "tamper")));
  client->Feed(Events(Event("2", "", "3", "tamper")));
  ASSERT_TRUE(WaitForAlarms(2));
  // Waiting for a third request gives the timer's end time to be sent; the check shows it never
  // is.
  recorder.WaitForRequests(3, 600);
  EXPECT_EQ((std::vector<std::string>{"5,1,1", "5,0,1"}), AlarmsSeen(recorder));
}

TEST_F(Cpro, TamperEndWithoutStartSendsNothing) {
  client->StartQueue();
  // Both alarms come from the door's status 4 event, a start then an end; the lone tamper end adds
  // none.
  client->Feed(Events(Event("1", "", "3", "tamper") + Event("2", "Door", "4")));
  ASSERT_TRUE(WaitForAlarms(2));
  recorder.WaitForRequests(3, 600);
  EXPECT_EQ((std::vector<std::string>{"7,1,0", "7,0,0"}), AlarmsSeen(recorder));
}

// ---- rules ----

std::string Page(std::initializer_list<const char*> lines) {
  // Ends every line with CRLF, as the camera's pages are served.
  std::string text;
  for (const char* line : lines) text += std::string(line) + "\r\n";
  return text;
}

// The last zone's name is a number, and the expected rule list shows such a zone is not listed.
const std::string kZones = Page({"{", "  \"zones\": [", "    { \"id\": 0, \"name\": \"North gate\" },",
                                 "    { \"id\": 1,", "      \"name\": \"South\", \"type\": 2 },", "    { \"name\": 3 }",
                                 "  ]", "}"});
// Only the Tamper observable gives a rule name ("Tamper Detection"); the two Counter observables
// give the counter names "Entry" and "Exit", whether or not an id is present, and Presence gives
// neither.
const std::string kObservables =
    Page({"[", "  { \"typename\": \"vca.observable.Presence\", \"name\": \"P\" },",
          "  { \"typename\": \"vca.observable.Counter\",", "    \"id\": 4,", "    \"name\": \"Entry\" },",
          "  { \"typename\": \"vca.observable.Tamper\", \"name\": \"T\" },", "  { \"typename\": \"vca.observable.Counter\",",
          "    \"name\": \"Exit\" }", "]"});

class CproRules : public Cpro, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    Cpro::SetUp();
    // A skipped test ends here, before a camera is made or a client pointed at it.
    if (IsSkipped()) return;
    camera = std::make_unique<FakeCproCamera>(kUser, kPassword);
    // The parameter picks the client type: false for the base client, true for the branded one, so
    // every rules test runs on both.
    rulesClient = GetParam() ? std::unique_ptr<CproClient>(new CproClientPm) : std::make_unique<CproClient>();
    PointAtCamera(*rulesClient, 1);
  }
  std::unique_ptr<CproClient> rulesClient;
};

TEST_P(CproRules, ListZonesTamperAndEnabledTemperatureAreas) {
  // Pages not set here are missing on the fake camera.
  camera->SetPage("/cgi-bin/admin/vca-api/api/zones.json", kZones);
  camera->SetPage("/cgi-bin/admin/vca-api/api/observables.json", kObservables);
  camera->SetPage("/cgi-bin/admin/event.cgi?msubmenu=temperature_detect&action=view",
                  Page({"enable0=1", "enable1=0", "enable2=1", "enable3=10", "enable9=1", "x", "x", "x", "x",
                        "enable9=1"}));
  CString text;
  // The list is zones first, then the tamper rule, then the enabled temperature areas, joined by
  // CRLF with none after the last.
  EXPECT_EQ(1, rulesClient->GetRules(text));
  EXPECT_STREQ("North gate\r\nSouth\r\nTamper Detection\r\nTemperature Alarm Area 1\r\nTemperature Alarm Area 3",
               text);
}

// Areas go by line position, not by the number in the line.
TEST_P(CproRules, TemperatureAreasCountByLine) {
  camera->SetPage("/cgi-bin/admin/event.cgi?msubmenu=temperature_detect&action=view",
                  Page({"[temperature]", "enable1=1", "enable0=1", "enable3=1"}));
  CString text;
  EXPECT_EQ(1, rulesClient->GetRules(text));
  EXPECT_STREQ("Temperature Alarm Area 2\r\nTemperature Alarm Area 4", text);
}

TEST_P(CproRules, WithoutTheTemperaturePageTheRestIsListedAndTheResultIs0) {
  camera->SetPage("/cgi-bin/admin/vca-api/api/zones.json", kZones);
  camera->SetPage("/cgi-bin/admin/vca-api/api/observables.json", kObservables);
  CString text;
  // With the temperature page missing, the result is 0 even though zones and the tamper rule are
  // still listed.
  EXPECT_EQ(0, rulesClient->GetRules(text));
  EXPECT_STREQ("North gate\r\nSouth\r\nTamper Detection", text);
}

TEST_P(CproRules, CounterNamesFollowTheirObservable) {
  camera->SetPage("/cgi-bin/admin/vca-api/api/observables.json", kObservables);
  CStringList names;
  // The stale entry must be gone afterwards, so the list is emptied before the names are added.
  names.AddTail("stale");
  EXPECT_EQ(1, rulesClient->GetCounterNames(names));
  ASSERT_EQ(2, names.GetCount());
  EXPECT_STREQ("Entry", names.GetAt(names.GetHeadPosition()));
  EXPECT_STREQ("Exit", names.GetAt(names.GetTailPosition()));
  // The same observables page, with its Tamper entry, makes the tamper check return 1.
  EXPECT_EQ(1, rulesClient->CheckTamperSettings());
}

TEST_P(CproRules, AWrongPasswordGetsNoRules) {
  camera->SetPage("/cgi-bin/admin/vca-api/api/zones.json", kZones);
  camera->SetPage("/cgi-bin/admin/event.cgi?msubmenu=temperature_detect&action=view", Page({"enable0=1"}));
  // Only the client's password changes; the camera still expects the original, so every request is
  // refused.
  rulesClient->Password("wrong");
  CString text;
  CStringList names;
  EXPECT_EQ(0, rulesClient->GetRules(text));
  EXPECT_STREQ("", text);
  EXPECT_EQ(0, rulesClient->GetCounterNames(names));
  EXPECT_EQ(0, rulesClient->CheckTamperSettings());
}

INSTANTIATE_TEST_SUITE_P(Types, CproRules, ::testing::Values(false, true));

// ---- the event stream ----

class CproStream : public Cpro {
 protected:
  void SetUp() override {
    Cpro::SetUp();
    // A skipped test ends here, before a camera is made or the client pointed at it.
    if (IsSkipped()) return;
    camera = std::make_unique<FakeCproCamera>(kUser, kPassword);
    // Offset 2 keeps this channel apart from the offset 1 used by the rules fixture.
    PointAtCamera(*client, 2);
  }
  void TearDown() override {
    // The client is destroyed first, which joins its listener while the fake camera still serves
    // the stream it is reading.
    client.reset();
    camera.reset();
  }
  // The listener start result must be 1 for the stream tests to go on.
  void Start() { ASSERT_EQ(1, client->StartEventListener(0, nullptr)); }
  // Polls every 10 ms until the receiving flag equals expected, which lets a test wait for the
  // flag to fall back to 0 too.
  bool WaitForReceiving(int expected, int timeoutMs = 5000) {
    for (int waited = 0; waited < timeoutMs; waited += 10) {
      if (client->GetIsReceivingEvents() == expected) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // Picks the recorder requests whose Operation field matches, such as the "VideoMeta" overlay
  // requests.
  std::vector<FakeRecorder::Request> RequestsOf(const std::string& operation) {
    std::vector<FakeRecorder::Request> found;
    for (const auto& request : recorder.Requests())
      if (request.Field("Operation") == operation) found.push_back(request);
    return found;
  }
};

TEST_F(CproStream, AsksForTheMetadataAndThermalStreamWithCredentials) {
  Start();
  ASSERT_TRUE(camera->WaitForStreams(1));
  // The first request line must be a GET of the camera's stream path over HTTP/1.1.
  EXPECT_EQ(std::string("GET ") + FakeCproCamera::kStreamPath + " HTTP/1.1", camera->RequestLines().at(0));
}

// A client built while no descriptor was free makes the tamper timer's event
// when a tamper starts: the period still ends the alarm, on the stream that
// raised it (a lost stream would end it too, and the door's start would then
// come on a second stream or not at all).
TEST_F(CproStream, ATamperOfAClientBuiltWithoutDescriptorsIsEndedByTheTimer) {
  SKIP_IF_DESCRIPTORS_CANNOT_RUN_OUT();
  // The fixture's client is dropped so a new one can be built while descriptors are exhausted.
  client.reset();
  {
    // Descriptors stay exhausted only within this block, so the client is built without them and
    // everything after runs normally.
    quorl_test::DescriptorsExhausted exhausted;
    client = std::make_unique<TestCproClient>();
  }
  client->AddRuleMapping(5, "Tamper Detection", 1);
  client->AddRuleMapping(7, "Door", 0);
  PointAtCamera(*client, 2);
  Start();
  ASSERT_TRUE(camera->WaitForStreams(1));
  // The test waits for the tamper's start and the timer's end before the door event is pushed.
  camera->Push(Events(Event("77", "ignored", "2", "tamper")));
  ASSERT_TRUE(WaitForAlarms(2));
  camera->Push(Events(Event("3", "Door", "1")));
  ASSERT_TRUE(WaitForAlarms(3));
  EXPECT_EQ((std::vector<std::string>{"5,1,1", "5,0,1", "7,1,0"}), AlarmsSeen(recorder));
  // A single stream shows the timer's end came on the connection that raised the tamper.
  EXPECT_EQ(1, camera->Streams());
}

// Thermal messages of a read go before its document, and a read may arrive
// in pieces.
TEST_F(CproStream, ThermalMessagesAndDocumentEventsBecomeAlarms) {
  Start();
  ASSERT_TRUE(camera->WaitForStreams(1));
  // One thermal message for zone 0, which maps to rule 9, followed by a door document, all in one
  // read.
  std::string read = R"({"status":"begin","zone":{"id":0}})" "\r\n" + Events(Event("3", "Door", "1"));
  // Split at 20 and 70 bytes so the thermal message and the document both arrive in pieces.
  camera->Push(read.substr(0, 20));
  camera->Push(read.substr(20, 50));
  camera->Push(read.substr(70));
  ASSERT_TRUE(WaitForAlarms(2));
  EXPECT_EQ((std::vector<std::string>{"9,1,0", "7,1,0"}), AlarmsSeen(recorder));
  EXPECT_EQ(1, client->GetIsReceivingEvents());
}

TEST_F(CproStream, HeartbeatDocumentMarksReceivingAndClearsTheOverlay) {
  Start();
  ASSERT_TRUE(camera->WaitForStreams(1));
  // An empty document carries no events and serves as a heartbeat.
  camera->Push(Events(""));
  ASSERT_TRUE(WaitForReceiving(1));
  for (int waited = 0; waited < 5000 && RequestsOf("VideoMeta").empty(); waited += 10)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  auto overlays = RequestsOf("VideoMeta");
  ASSERT_EQ(1u, overlays.size());
  // The overlay request carries exactly these three columns, in this order.
  EXPECT_EQ((std::vector<std::string>{"Command", "Operation", "RuleID"}), overlays[0].columns);
  EXPECT_TRUE(AlarmsSeen(recorder).empty());
}

// A document that does not parse is reported and the stream goes on.
TEST_F(CproStream, BrokenDocumentIsLoggedAndTheStreamGoesOn) {
  Start();
  ASSERT_TRUE(camera->WaitForStreams(1));
  // The <event> element is never closed, so this document does not parse; the next push must still
  // be handled.
  camera->Push("<?xml version=\"1.0\"?><vca><events><event></vca>");
  camera->Push(Events(Event("3", "Door", "1")));
  ASSERT_TRUE(WaitForAlarms(1));
  EXPECT_TRUE(WaitForJournalEntry([](const JournalEntry& entry) {
    return entry.count("MESSAGE") && entry.at("MESSAGE").find("QUORL Ignored Assert") != std::string::npos &&
           entry.count("CODE_FUNC") && entry.at("CODE_FUNC") == "EventListenerProc";
  }));
  // One stream shows the broken document did not make the client reconnect.
  EXPECT_EQ(1, camera->Streams());
}

TEST_F(CproStream, EndOfStreamClosesEveryMappedRuleAndReconnectsAfterThePause) {
  // Long enough that the time check below separates the pause from an immediate reconnect.
  client->Times().firstReconnectDelayMs = 300;
  Start();
  ASSERT_TRUE(camera->WaitForStreams(1));
  camera->Push(Events(Event("3", "Door", "1")));
  ASSERT_TRUE(WaitForAlarms(1));
  long long ended = NowMs();
  // The stream's end closes each mapped rule, so three more alarms follow the door's start.
  camera->EndStream();
  ASSERT_TRUE(WaitForAlarms(4));
  EXPECT_TRUE(WaitForReceiving(0));
  ASSERT_TRUE(camera->WaitForStreams(2));
  EXPECT_GE(NowMs() - ended, 300);
  // The first alarm is the door's start, so it is dropped before the closing alarms are compared.
  std::vector<std::string> closing = AlarmsSeen(recorder);
  closing.erase(closing.begin());
  // Sorted because the order in which the three rules are closed is not checked.
  std::sort(closing.begin(), closing.end());
  EXPECT_EQ((std::vector<std::string>{"5,0,1", "7,0,0", "9,0,0"}), closing);
  // The new connection serves as the old one did.
  camera->Push(Events(Event("4", "Door", "1")));
  ASSERT_TRUE(WaitForAlarms(5));
  EXPECT_EQ("7,1,0", AlarmsSeen(recorder).back());
}

TEST_F(CproStream, ReadWithoutDocumentEndWithinItsBufferEndsTheConnection) {
  Start();
  ASSERT_TRUE(camera->WaitForStreams(1));
  // The first "</vca>" comes only after kStreamReadBytes bytes, beyond one read's buffer, so the
  // client drops the connection and opens a second stream.
  camera->Push(std::string(CproClient::kStreamReadBytes, 'x') + "</vca>");
  ASSERT_TRUE(camera->WaitForStreams(2));
  // No document was handed on, so no overlay request was sent.
  EXPECT_EQ(0u, RequestsOf("VideoMeta").size());
}

TEST_F(CproStream, StopDuringAReadSendsNothingAndDoesNotReconnect) {
  Start();
  ASSERT_TRUE(camera->WaitForStreams(1));
  camera->Push(Events(Event("3", "Door", "1")));
  ASSERT_TRUE(WaitForAlarms(1));
  // An unfinished document leaves the listener inside a read when the stop is asked.
  camera->Push("<?xml version=\"1.0\"?><vca><ev");
  // The destruction below has to return well within the read time-out, so a stop must break the
  // read rather than wait it out.
  client->StopEventListener();
  {
    // Well below the stream's 5 s read time-out.
    HangGuard guard(std::chrono::milliseconds(4000), "a stop during a stream read");
    client.reset();
  }
  EXPECT_EQ((std::vector<std::string>{"7,1,0"}), AlarmsSeen(recorder));
  // One connection shows the stop did not lead to a reconnect.
  EXPECT_EQ(1, camera->Connections());
}

// A camera that refuses the stream is asked again only after the pause, and a
// stop ends the pause at once.
TEST_F(CproStream, RefusedStreamWaitsBeforeAskingAgain) {
  client->Password("wrong");
  // A pause of 60 s that the test never waits out, so only a stop can end it in time.
  client->Times().firstReconnectDelayMs = 60000;
  Start();
  for (int waited = 0; waited < 5000 && camera->RequestLines().empty(); waited += 10)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // A further 300 ms shows no second attempt is made before the pause ends.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(1, camera->Connections());
  EXPECT_EQ(0, camera->Streams());
  client->StopEventListener();
  HangGuard guard(std::chrono::seconds(10), "a stop during the pause before reconnecting");
  client.reset();
}

// The pause doubles while connections fail, up to its maximum.
TEST_F(CproStream, PauseDoublesWhileTheCameraRefuses) {
  client->Password("wrong");
  // From 10 ms, doubling each refusal up to the 40 ms cap: 10, 20, 40, 40, 40.
  client->Times().firstReconnectDelayMs = 10;
  client->Times().maxReconnectDelayMs = 40;
  Start();
  for (int waited = 0; waited < 5000 && client->Pauses().size() < 5; waited += 10)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::vector<unsigned> pauses = client->Pauses();
  ASSERT_GE(pauses.size(), 5u);
  // Only the first five pauses are compared, since more can be recorded before the test reads
  // them.
  EXPECT_EQ((std::vector<unsigned>{10, 20, 40, 40, 40}), std::vector<unsigned>(pauses.begin(), pauses.begin() + 5));
}

// A connection that delivered starts the pauses over; one that did not
// doubles them.
TEST_F(CproStream, PauseStartsOverAfterAConnectionThatDelivered) {
  client->Times().firstReconnectDelayMs = 10;
  Start();
  for (int stream = 1; stream <= 3; ++stream) {
    ASSERT_TRUE(camera->WaitForStreams(stream));
    // Streams 1 and 3 deliver a heartbeat before they end and stream 2 does not, which gives
    // pauses of 10, 20 and then 10 again.
    if (stream != 2) camera->Push(Events(""));
    camera->EndStream();
  }
  ASSERT_TRUE(camera->WaitForStreams(4));
  std::vector<unsigned> pauses = client->Pauses();
  ASSERT_GE(pauses.size(), 3u);
  // The fourth stream is awaited first, so the first three pauses have been recorded.
  EXPECT_EQ((std::vector<unsigned>{10, 20, 10}), std::vector<unsigned>(pauses.begin(), pauses.begin() + 3));
}

// A presence event whose end time is seconds after its start at 100 s, so its length is exactly
// seconds.
std::string Presence(const std::string& zone, int seconds) {
  return "<event><rule_type>presence</rule_type><status>3</status><zone_name>" + zone +
         "</zone_name><start_time><s>100</s><ms>0</ms></start_time><end_time><s>" + std::to_string(100 + seconds) +
         "</s><ms>0</ms></end_time></event>";
}

// A counts document with one counter named "In" holding the given value.
std::string Counts(int in) {
  return "<?xml version=\"1.0\"?><vca><counts><count><name>In</name><val>" + std::to_string(in) +
         "</val></count></counts></vca>";
}

// Presences shorter than the client's minimum (5 s unless configured) are
// left out.
TEST_F(CproStream, CountersAndLongEnoughPresencesReachTheAnalyticsDatabase) {
  SqlServerStandIn database;
  AnalyticsDatabasePortSetting databasePort(database.Port());
  // Both counters and statistics are collected, so both kinds of row reach the database.
  client->CollectCounters(1);
  client->CollectStatistics(1);
  Start();
  ASSERT_TRUE(camera->WaitForStreams(1));
  camera->Push(Counts(10));
  // Presence lengths of 4 and 5 seconds against the default 5-second minimum: only "Long" gives a
  // row, so the minimum itself is kept.
  camera->Push(Events(Presence("Short", 4) + Presence("Long", 5)));
  camera->Push(Counts(12));
  std::vector<std::string> rows;
  // Polls every 20 ms for up to 10 s, rebuilding the list each time from every counter insert seen
  // so far.
  for (int waited = 0; waited < 10000 && rows.size() < 3; waited += 20) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    rows.clear();
    for (const std::string& sql : AnalyticsStatements(database))
      if (sql.rfind("exec sp_insert_va_counter", 0) == 0) rows.push_back(sql);
  }
  ASSERT_EQ(3u, rows.size());
  // Rows are compared in the order the database received them.
  EXPECT_NE(std::string::npos, rows[0].find(", 5, 'Long [WAIT]', 0, ")) << rows[0];
  EXPECT_NE(std::string::npos, rows[1].find(", 11, 'In [COUNT]', 0")) << rows[1];
  EXPECT_NE(std::string::npos, rows[2].find(", 12, 'In [COUNT]', 0")) << rows[2];
}

TEST_F(CproStream, DiagnosticModeHandsTheDeviceTextToTheHost) {
  client->DiagnosticMode(1);
  client->CollectCounters(1);
  Start();
  ASSERT_TRUE(camera->WaitForStreams(1));
  // A thermal end followed by an empty document in one push.
  camera->Push(std::string(kEnd) + Events(""));
  ASSERT_TRUE(WaitForReceiving(1));
  for (int waited = 0; waited < 5000 && std::string(client->GetNotificationData()).empty(); waited += 10)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // A document without events sets no notification of its own.
  EXPECT_EQ(kEnd, std::string(client->GetNotificationData()));
  std::string document = Events(Event("3", "Door", "1"));
  camera->Push(document);
  ASSERT_TRUE(WaitForAlarms(1));  // alarms still go out
  // The document is parsed here too so the expected notification is the XML of its /vca/events
  // node as the XML library gives it.
  auto parsed = std::make_shared<MSXML2::IXMLDOMDocument2>();
  ASSERT_EQ(1, parsed->loadXML(document.c_str()));
  EXPECT_STREQ(parsed->selectSingleNode("/vca/events")->Getxml(), client->GetNotificationData());
  // No overlay request was seen in diagnostic mode.
  EXPECT_TRUE(RequestsOf("VideoMeta").empty());
}

// Connections that end while the event-queue thread applies records: the end
// of each connection leaves every rule closed (run under ThreadSanitizer too).
TEST_F(CproStream, ConnectionEndsRaceNoEventOfTheQueue) {
  const int connections = 5;
  // Slow replies keep the queue thread inside its alarm requests while the
  // connection ends.
  recorder.SetMode(FakeRecorder::Mode::ReplyLate, 5);
  // Each connection gets 20 events: keys c*100 + i/2 with status 1 for even i and 3 for odd i, so
  // c = 1 starts and ends keys 100 to 109 in turn.
  Start();
  for (int c = 1; c <= connections; ++c) {
    ASSERT_TRUE(camera->WaitForStreams(c));
    std::string events;
    // Starts, and ends of the keys started just before.
    for (int i = 0; i < 20; ++i)
      events += Event(std::to_string(c * 100 + i / 2), "Door", i % 2 ? "3" : "1");
    // The stream is ended right after the push, while the slow recorder still holds the queue
    // thread in its requests.
    camera->Push(Events(events));
    camera->EndStream();
  }
  ASSERT_TRUE(camera->WaitForStreams(connections + 1));
  std::vector<std::string> door = AlarmsOf("7");
  ASSERT_FALSE(door.empty());
  // Whatever the interleaving, the last door alarm must be an end, so the rule is left closed.
  EXPECT_EQ("7,0,0", door.back());
}

}  // namespace
