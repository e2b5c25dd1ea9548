/*
 * Tests SenTechCrossPointClient against a FakeHttpDevice serving scripted CrossPoint XML reports,
 * a SqlServerStandIn whose port reaches the client through AnalyticsDatabasePortSetting, and a
 * FakeRecorder. The helpers build the exact request the client must send, the report XML, and the
 * exact va_alarms lookup and insert statements expected. In the CrossPoint fixture, SetUp prepares
 * the database and settings and maps rule 7 to "Main". A test must call Serve before ProcessData
 * so that the client points at a device. The cases cover the device address, the order of alarm
 * lookups and inserts, quote doubling, time checks, database outages and freezes, diagnostic mode,
 * rules and counters fed during a listener run.
 */
#include "ExternalAnalytics/SenTechCrossPointClient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AnalyticsDatabaseSetting.h"
#include "FakeHttpDevice.h"
#include "TestDeviceClient.h"
#include "peers/CuttingRelay.h"
#include "peers/TrickleRelay.h"
#include "support/LoopbackPeer.h"
#include "support/Polling.h"
#include "support/TestSupport.h"

using namespace quorl_test;

namespace {

std::string ReportRequest(unsigned short port) {
  return "GET /data/visitors.xml HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
}
// Serve recognises this exact text and sends it unchanged; every other script entry is wrapped in
// a 200 reply.
const char kRefusal[] = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";

// Content-Length is the body's byte count, so Ok("abc") declares 3.
std::string Ok(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The cp prefix is bound to the schema URN; the broken-report cases drop the prefix or the
// binding, and those reports must give no rows.
std::string Report(const std::string& visitors, const std::string& alarms) {
  return "<?xml version=\"1.0\"?><cp:CrossPointDataFile xmlns:cp=\"urn:CrossPointDataFile-schema\">"
         "<cp:Visitors>" + visitors + "</cp:Visitors><cp:Alarms>" + alarms + "</cp:Alarms></cp:CrossPointDataFile>";
}

std::string Alarm(const std::string& time, const std::string& object) {
  return "<cp:Alarm time=\"" + time + "\" detectedObject=\"" + object + "\"/>";
}

std::string Entrance(const std::string& name, const std::string& inside) {
  return "<cp:Entrance name=\"" + name + "\">" + inside + "</cp:Entrance>";
}

std::string Day(const std::string& date, const std::string& entrances) {
  return "<cp:Day date=\"" + date + "\">" + entrances + "</cp:Day>";
}

// A self-closing entrance carrying in/out totals, as read for counters; Entrance instead wraps
// alarms.
std::string Visitors(const std::string& name, int in, int out) {
  return "<cp:Entrance name=\"" + name + "\" in=\"" + std::to_string(in) + "\" out=\"" + std::to_string(out) + "\"/>";
}

// The entrances go under Alarms inside a Day of 2026-03-04, which is why every expected start
// begins "2026-03-04 ".
std::string AlarmReport(const std::string& entrances) { return Report("", Day("2026-03-04", entrances)); }

// This is the exact text expected for one new alarm. After the fixed 2 comes the rule (7 by
// default, the fixture's mapping for "Main") and the fixed 12. Then the start appears twice, then
// two zeros, the details and "[details - Alarmed]", and finally the private flag; for "CrossPoint:
// Main" the text ends "'[CrossPoint: Main - Alarmed]', 0".
std::string Insert(const std::string& start, const std::string& details, int rule = 7, int privateFlag = 0) {
  return "exec sp_insert_va_alarms 2, " + std::to_string(rule) + ", 12, '" + start + "','" + start +
         "', 0, 0, '" + details + "', '[" + details + " - Alarmed]', " + std::to_string(privateFlag);
}

// The lookup that precedes each insert; AnAlarmIsInsertedOnce shows that a row it finds keeps the
// alarm from being inserted again.
std::string Select(const std::string& start, const std::string& details, int rule = 7) {
  return "select * from va_alarms where rule_id = " + std::to_string(rule) + " and start_time = '" + start +
         "' and rule_name = '" + details + "'";
}

// The local current date as YYYY-MM-DD, so that counter reports name the day the client reads.
std::string Today() {
  CDateTime now;
  now.GetCurrentTime();
  return std::string(now.Format("%Y-%m-%d"));
}

// The device address alone needs no peer.
struct AddressCase {
  const char* url;
  const char* address;
};

class CrossPointAddress : public ::testing::TestWithParam<AddressCase> {};

TEST_P(CrossPointAddress, IsTheHostPartOfTheDataUrl) {
  SenTechCrossPointClient client;
  client.DataURL(GetParam().url);
  EXPECT_STREQ(GetParam().address, client.GetDeviceIP());
}

INSTANTIATE_TEST_SUITE_P(Urls, CrossPointAddress,
                         ::testing::Values(AddressCase{"http://10.1.2.3/data/visitors.xml", "10.1.2.3"},
                                           AddressCase{"http://counter.local/", "counter.local"},
                                           AddressCase{"http://", ""}, AddressCase{"http:/", ""},
                                           AddressCase{"", ""}, AddressCase{"http://10.1.2.3", ""}));

TEST(SenTechCrossPoint, IdentifiesItselfAndAsksNoAuthentication) {
  SenTechCrossPointClient client;
  EXPECT_STREQ("CrossPoint", client.GetDevicePrefix());
  EXPECT_EQ(0, client.HTTPAuthRequired());
}

class CrossPoint : public ::testing::Test {
 protected:
  // The database must exist before its port is written into the setting; rule 7 mapped to "Main"
  // is what Insert, Select and EachInsertedOnce assume by default.
  void SetUp() override {
    REQUIRE_TEST_NAMESPACE();
    database = std::make_unique<SqlServerStandIn>();
    databasePort = std::make_unique<AnalyticsDatabasePortSetting>(database->Port());
    recorderPort = std::make_unique<RecorderPortSetting>(recorder.Port());
    client.QuorlCameraNumber(3);
    client.AddRuleMapping(7, "Main", 0);
  }

  // Serves the reports (or the refusal), one a request, then closes.
  void Serve(const std::vector<std::string>& reports) {
    std::vector<DeviceReply> script;
    // The refusal is detected by its content, so it is passed on as it is rather than turned into
    // a 200 reply.
    for (const auto& report : reports) script.push_back({report == kRefusal ? report : Ok(report), true});
    device = std::make_unique<FakeHttpDevice>(script);
    // The URL names only host and path; the device's port is given separately through HTTPPort.
    client.HTTPPort(device->Port());
    client.DataURL("http://127.0.0.1/data/visitors.xml");
  }
  // Polls once per served report.
  void PollAll(size_t polls) {
    for (size_t i = 0; i < polls; ++i) client.ProcessData();
  }
  // Only statements naming va_alarms are kept, so any other SQL the client sends does not affect
  // the comparisons.
  std::vector<std::string> AlarmStatements() {
    std::vector<std::string> statements;
    for (const auto& sql : AnalyticsStatements(*database))
      if (sql.find("va_alarms") != std::string::npos) statements.push_back(sql);
    return statements;
  }
  // Whether each alarm of "Main" at these times of 2026-03-04 has had
  // exactly one insert.
  bool EachInsertedOnce(const std::vector<std::string>& times) {
    // Requiring a count of exactly 1 fails both an alarm never inserted and one inserted twice.
    std::vector<std::string> statements = AlarmStatements();
    for (const std::string& time : times)
      if (std::count(statements.begin(), statements.end(), Insert("2026-03-04 " + time, "CrossPoint: Main")) != 1)
        return false;
    return true;
  }

  FakeRecorder recorder;
  SenTechCrossPointClient client;
  std::unique_ptr<SqlServerStandIn> database;
  std::unique_ptr<AnalyticsDatabasePortSetting> databasePort;
  std::unique_ptr<RecorderPortSetting> recorderPort;
  std::unique_ptr<FakeHttpDevice> device;
};

// The first poll gets an empty but valid report, so the flag is 1; the second gets the 404, so the
// flag is 0. Only the first request's text is compared.
TEST_F(CrossPoint, PollAsksForThePathOfTheDataUrlAndFlagsReceiving) {
  Serve({Report("", ""), kRefusal});
  client.ProcessData();
  EXPECT_EQ(1, client.GetIsReceivingEvents());
  client.ProcessData();
  EXPECT_EQ(0, client.GetIsReceivingEvents());
  device->Join();
  ASSERT_EQ(2u, device->Requests().size());
  EXPECT_EQ(ReportRequest(device->Port()), device->Requests()[0]);
}

// Without a path the poll fails before connecting: the flag set to 1 beforehand drops to 0 and the
// device counts no connection.
TEST_F(CrossPoint, DataUrlWithoutAPathNeverReachesTheDevice) {
  Serve({Report("", "")});
  client.SetIsReceivingEvents(1);
  client.DataURL("http://127.0.0.1");
  client.ProcessData();
  EXPECT_EQ(0, client.GetIsReceivingEvents());
  EXPECT_EQ(0, device->Connections());
}

// Both "Main" lookups come first in report order, then the inserts, last alarm first. "Side" has
// no rule mapping, so its alarm produces no statement at all.
TEST_F(CrossPoint, NewAlarmsOfOnePollAreInsertedInReverseOrder) {
  Serve({AlarmReport(Entrance("Main", Alarm("10:20:30", "person") + Alarm("11:00:00", "car")) +
                     Entrance("Side", Alarm("12:00:00", "person")))});
  client.ProcessData();
  EXPECT_EQ((std::vector<std::string>{Select("2026-03-04 10:20:30", "CrossPoint: Main"),
                                      Select("2026-03-04 11:00:00", "CrossPoint: Main"),
                                      Insert("2026-03-04 11:00:00", "CrossPoint: Main"),
                                      Insert("2026-03-04 10:20:30", "CrossPoint: Main")}),
            AlarmStatements());
  EXPECT_EQ(0u, recorder.Requests().size());  // alarms are rows only
}

// Once while it stays in the report; a stored row keeps it out when it returns.
TEST_F(CrossPoint, AnAlarmIsInsertedOnce) {
  // Trace: poll 1 gives a Select and an Insert, poll 2 sees the same alarm and sends nothing, and
  // poll 3 has no alarm. In poll 4 the alarm is back and gets only a Select, whose stored row
  // prevents a second Insert.
  std::string withAlarm = AlarmReport(Entrance("Main", Alarm("10:20:30", "person")));
  Serve({withAlarm, withAlarm, AlarmReport(""), withAlarm});
  PollAll(2);
  std::string start = "2026-03-04 10:20:30";
  EXPECT_EQ((std::vector<std::string>{Select(start, "CrossPoint: Main"), Insert(start, "CrossPoint: Main")}),
            AlarmStatements());
  PollAll(2);
  auto statements = AlarmStatements();
  ASSERT_EQ(3u, statements.size());
  EXPECT_EQ(Select(start, "CrossPoint: Main"), statements[2]);
}

// Device text never changes what a statement does.
TEST_F(CrossPoint, QuotesFromTheDeviceAreDoubled) {
  // Rule 8 and the private flag 1 show up in the insert. The apostrophe is doubled in both
  // statements, and the detected object "x'--" appears in neither.
  client.AddRuleMapping(8, "Bob's door", 0);
  client.CollectedDataIsPrivate(1);
  Serve({Report("", Day("2026-03-04", Entrance("Bob's door", Alarm("10:00:00", "x'--"))))});
  client.ProcessData();
  std::string start = "2026-03-04 10:00:00";
  EXPECT_EQ((std::vector<std::string>{Select(start, "CrossPoint: Bob''s door", 8),
                                      Insert(start, "CrossPoint: Bob''s door", 8, 1)}),
            AlarmStatements());
}

struct AlarmTimeCase {
  const char* date;
  const char* time;
  bool stored;
};

class CrossPointAlarmTime : public CrossPoint, public ::testing::WithParamInterface<AlarmTimeCase> {};

// Only a calendar date and a time of day reach a statement; a refused alarm is logged.
TEST_P(CrossPointAlarmTime, IsADateAndATimeOfDay) {
  // A unique gate name lets the journal search find this case's message and no other's. The
  // expected start is date, space and time exactly as given, so "10:20:30.125" keeps its fraction
  // and "00:00" stays without seconds.
  const AlarmTimeCase& c = GetParam();
  std::string gate = UniqueToken("gate");
  client.AddRuleMapping(7, gate.c_str(), 0);
  Serve({Report("", Day(c.date, Entrance(gate, Alarm(c.time, "person"))))});
  client.ProcessData();
  std::string start = std::string(c.date) + " " + c.time;
  if (c.stored) {
    EXPECT_EQ((std::vector<std::string>{Select(start, "CrossPoint: " + gate), Insert(start, "CrossPoint: " + gate)}),
              AlarmStatements());
  } else {
    EXPECT_TRUE(AlarmStatements().empty());
    // A refused alarm is logged within 2000 ms with its time in double quotes; cases such as
    // "2026-02-29", "24:00:00" and a trailing "." are refused.
    auto logged = WaitForJournalMessage(gate, 2000);
    ASSERT_TRUE(logged) << start;
    EXPECT_NE(std::string::npos, logged->at("MESSAGE").find("\"" + std::string(c.time) + "\"")) << start;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Times, CrossPointAlarmTime,
    ::testing::Values(AlarmTimeCase{"2026-03-04", "10:20:30", true}, AlarmTimeCase{"2024-02-29", "23:59:59", true},
                      AlarmTimeCase{"2026-03-04", "00:00", true}, AlarmTimeCase{"2026-03-04", "10:20:30.125", true},
                      AlarmTimeCase{"2026-03-04'", "10:00", false}, AlarmTimeCase{"2026-03-04", "10:00'--", false},
                      AlarmTimeCase{"2026-02-29", "10:00:00", false}, AlarmTimeCase{"2026-13-01", "10:00:00", false},
                      AlarmTimeCase{"2026-3-4", "10:00:00", false}, AlarmTimeCase{"2026-03-04", "24:00:00", false},
                      AlarmTimeCase{"2026-03-04", "10:60:00", false}, AlarmTimeCase{"2026-03-04", "10:00:00.", false},
                      AlarmTimeCase{"2026-03-04", "", false}));

// The alarm without detectedObject still gets one lookup and one insert; the bare <cp:Alarm/>,
// which has no time, gets none.
TEST_F(CrossPoint, AlarmWithoutItsObjectStillGetsOneRow) {
  Serve({AlarmReport(Entrance("Main", "<cp:Alarm time=\"10:00:00\"/><cp:Alarm/>"))});
  client.ProcessData();
  EXPECT_EQ((std::vector<std::string>{Select("2026-03-04 10:00:00", "CrossPoint: Main"),
                                      Insert("2026-03-04 10:00:00", "CrossPoint: Main")}),
            AlarmStatements());
}

// The alarm was seen while the database was away: it is stored once it is back.
TEST_F(CrossPoint, AlarmsSeenWhileTheDatabaseIsDownAreStoredLater) {
  // The first poll goes to an unused database port, so nothing is recorded. After the port is
  // restored, polls 2 and 3 together give exactly one Select and one Insert for the alarm kept
  // from poll 1.
  std::string withAlarm = AlarmReport(Entrance("Main", Alarm("10:20:30", "person")));
  Serve({withAlarm, withAlarm, withAlarm});
  AnalyticsDatabasePortSetting::Set(std::to_string(FakeRecorder::UnusedPort()));
  client.ProcessData();
  EXPECT_TRUE(AlarmStatements().empty());
  AnalyticsDatabasePortSetting::Set(std::to_string(database->Port()));
  PollAll(2);
  std::string start = "2026-03-04 10:20:30";
  EXPECT_EQ((std::vector<std::string>{Select(start, "CrossPoint: Main"), Insert(start, "CrossPoint: Main")}),
            AlarmStatements());
}

// After StopEventListener, a poll sends no alarm statement even though the report holds a mapped
// alarm.
TEST_F(CrossPoint, StopRequestWritesNothing) {
  Serve({AlarmReport(Entrance("Main", Alarm("10:20:30", "person")))});
  client.StopEventListener();
  client.ProcessData();
  EXPECT_TRUE(AlarmStatements().empty());
}

// Hostile or broken reports: no rows, no crash, the poll still counts as received.
class CrossPointBrokenReport : public CrossPoint, public ::testing::WithParamInterface<const char*> {};

// Each broken report still comes back as an HTTP success, so the receiving flag is 1. The cases
// include an empty body, elements without the prefix, a truncated document, and an entity that
// would spell "Main".
TEST_P(CrossPointBrokenReport, WritesNoRows) {
  Serve({GetParam()});
  client.ProcessData();
  EXPECT_EQ(1, client.GetIsReceivingEvents());
  EXPECT_TRUE(AlarmStatements().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Reports, CrossPointBrokenReport,
    ::testing::Values("", "not xml at all", "<cp:CrossPointDataFile><cp:Alarms>",
                      "<CrossPointDataFile><Alarms><Day date=\"x\"><Entrance name=\"Main\"><Alarm time=\"1\"/>"
                      "</Entrance></Day></Alarms></CrossPointDataFile>",
                      "<!DOCTYPE a [<!ENTITY e \"Main\">]><cp:CrossPointDataFile><cp:Alarms><cp:Day>"
                      "<cp:Entrance name=\"&e;\"><cp:Alarm/></cp:Entrance></cp:Day></cp:Alarms>"
                      "</cp:CrossPointDataFile>"));

// Nesting deep enough to overflow a recursive walk still gives the entrance.
TEST_F(CrossPoint, DeeplyNestedReportIsRead) {
  // A hundred thousand nested <a> elements surround the entrance, and GetRules fetches the report
  // on its own and still finds "Deep".
  const int depth = 100000;
  std::string nested;
  for (int i = 0; i < depth; ++i) nested += "<a>";
  nested += Entrance("Deep", "");
  for (int i = 0; i < depth; ++i) nested += "</a>";
  Serve({Report("", nested)});
  CString text;
  EXPECT_EQ(1, client.GetRules(text));
  EXPECT_STREQ("Deep", text);
}

// The device port is unused, so the run's polls fail. Once the recorder has its first request,
// deleting the client produces a second request with ClearAll set to 1.
TEST_F(CrossPoint, DeletionEndsARunningListener) {
  auto running = std::make_unique<SenTechCrossPointClient>();
  running->AddRuleMapping(7, "Main", 0);
  running->DataURL("http://127.0.0.1/data/visitors.xml");
  running->HTTPPort(FakeRecorder::UnusedPort());
  ASSERT_EQ(1, running->StartEventListener(0, nullptr));
  ASSERT_TRUE(recorder.WaitForRequests(1));  // the run's counter manager exists
  running.reset();
  auto requests = recorder.Requests();
  ASSERT_EQ(2u, requests.size());
  EXPECT_EQ("1", requests[1].Field("ClearAll"));
}

// Stopped while the analytics database is frozen (it keeps its connections
// and answers nothing) and asked about the first of five new alarms, the
// client asks nothing more: it is deleted at once, begins no login after the
// stop and says how many alarms a later report stores.
TEST_F(CrossPoint, StopWithTheDatabaseFrozenEndsTheAlarmLookups) {
  // The TrickleRelay sits between the client and the database, so its connection count is the
  // number of logins. FrozenSqlServer keeps the database unanswering until the end of this test.
  TrickleRelay relay(database->Port());  // counts the logins
  AnalyticsDatabasePortSetting::Set(std::to_string(relay.Port()));
  std::string alarms;
  for (int minute = 0; minute < 5; ++minute) alarms += Alarm("10:0" + std::to_string(minute) + ":00", "person");
  Serve({AlarmReport(Entrance("Main", alarms))});
  FrozenSqlServer frozen(*database);
  auto running = std::make_unique<SenTechCrossPointClient>();
  running->QuorlCameraNumber(3);
  running->AddRuleMapping(7, "Main", 0);
  running->DataURL("http://127.0.0.1/data/visitors.xml");
  running->HTTPPort(device->Port());
  StdoutCapture out;
  ASSERT_EQ(1, running->StartEventListener(0, nullptr));
  // Waiting up to 30 s for the first login ensures the stop comes while a lookup is outstanding.
  bool asked = WaitFor([&] { return relay.Connections() > 0; }, 30000);
  int loginsAtTheStop = relay.Connections();
  auto stopped = std::chrono::steady_clock::now();
  running->StopEventListener();
  running.reset();
  auto deletion = std::chrono::steady_clock::now() - stopped;
  std::string logged = out.Finish();
  ASSERT_TRUE(asked) << "no lookup reached the database";
  EXPECT_LT(deletion, std::chrono::seconds(4));
  EXPECT_EQ(loginsAtTheStop, relay.Connections()) << "a login began after the stop";
  EXPECT_NE(std::string::npos, logged.find("stopped with 5 alarms not stored yet")) << logged;
}

// A frozen database costs a report's alarms one login time-out, not one each:
// after the first question it leaves unanswered, the client asks nothing
// more, and a later report stores every alarm.
TEST_F(CrossPoint, AnUnansweredQuestionLeavesTheOtherAlarmsForALaterReport) {
  // While frozen, one poll makes exactly one login, not one per alarm; after the freeze ends, up
  // to two more polls must insert each of the three alarms once.
  TrickleRelay relay(database->Port());  // counts the logins
  AnalyticsDatabasePortSetting::Set(std::to_string(relay.Port()));
  std::vector<std::string> times = {"10:00:00", "10:01:00", "10:02:00"};
  std::string alarms;
  for (const std::string& time : times) alarms += Alarm(time, "person");
  std::string report = AlarmReport(Entrance("Main", alarms));
  Serve({report});
  {
    FrozenSqlServer frozen(*database);
    client.ProcessData();
    EXPECT_EQ(1, relay.Connections());
  }
  // A new device serving two copies of the report replaces the first one.
  Serve({report, report});
  // The login given up on may still run a moment: then the next report waits.
  for (int poll = 0; poll < 2 && !EachInsertedOnce(times); ++poll) client.ProcessData();
  EXPECT_TRUE(EachInsertedOnce(times));
}

// The same in the middle of a report: the second alarm's lookup goes
// unanswered, so the third is not looked up and the first, known to be new,
// is not inserted either; a later report stores all three.
TEST_F(CrossPoint, AQuestionUnansweredMidReportEndsItsLookupsAndInserts) {
  CuttingRelay relay(database->Port());
  AnalyticsDatabasePortSetting::Set(std::to_string(relay.Port()));
  std::vector<std::string> times = {"10:00:00", "10:01:00", "10:02:00"};
  std::string alarms;
  for (const std::string& time : times) alarms += Alarm(time, "person");
  std::string report = AlarmReport(Entrance("Main", alarms));
  Serve({report, report});
  // From the second statement on, nothing reaches the database, so the first Select is recorded,
  // the second is held, and no third statement follows.
  relay.HoldStatementsFrom(2);
  client.ProcessData();
  EXPECT_EQ(2, relay.Statements()) << "a question was asked after the unanswered one";
  EXPECT_EQ((std::vector<std::string>{Select("2026-03-04 10:00:00", "CrossPoint: Main")}), AlarmStatements());
  // With the hold lifted, the next poll of the same report stores all three alarms, including the
  // first, which was found new earlier but not inserted.
  relay.HoldStatementsFrom(0);
  client.ProcessData();
  EXPECT_TRUE(EachInsertedOnce(times));
}

// In diagnostic mode GetNotificationData is the raw body, even the unparsable "<broken", and no
// alarm statement is sent.
TEST_F(CrossPoint, DiagnosticModeHandsOnTheRawReportAndWritesNothing) {
  std::string report = AlarmReport(Entrance("Main", Alarm("10:20:30", "person")));
  Serve({report, "<broken"});
  client.DiagnosticMode(1);
  client.CollectCounters(1);
  client.ProcessData();
  EXPECT_EQ(report, std::string(client.GetNotificationData()));
  client.ProcessData();
  EXPECT_STREQ("<broken", client.GetNotificationData());
  EXPECT_TRUE(AlarmStatements().empty());
}

TEST_F(CrossPoint, RulesAreTheDistinctEntranceNames) {
  Serve({Report(Day("2026-03-04", Visitors("North", 1, 2) + Visitors("South", 3, 4)),
                Day("2026-03-05", Entrance("North", Alarm("1", "x")))),
         "<broken", kRefusal});
  // GetRules appends to the existing text: the names "North" (from both visitor and alarm entries,
  // counted once) and "South" follow, separated by CRLF with none at the end, in either order.
  CString text = "x\r\n";
  EXPECT_EQ(1, client.GetRules(text));
  std::string lines(text);
  EXPECT_TRUE(lines == "x\r\nNorth\r\nSouth" || lines == "x\r\nSouth\r\nNorth") << lines;
  CString unchanged;
  EXPECT_EQ(0, client.GetRules(unchanged));  // does not parse
  EXPECT_EQ(0, client.GetRules(unchanged));  // refused
  EXPECT_STREQ("", unchanged);
}

// Each row is cut down to the value, the name and the flag. For "..., 'T1', 'T2', 121, 'Main - In
// [COUNT]', 0", finding "', '" and adding 4 lands on T2; the next "', " plus 3 gives "121, 'Main -
// In [COUNT]', 0".
std::vector<std::string> CounterRows(const SqlServerStandIn& database) {
  std::vector<std::string> rows;
  for (const auto& sql : AnalyticsStatements(database)) {
    // rfind with start 0 is a prefix test: only counter inserts are kept.
    if (sql.rfind("exec sp_insert_va_counter", 0) != 0) continue;
    // The value and the name, after the two row times.
    size_t at = sql.find("', ", sql.find("', '") + 4);
    rows.push_back(sql.substr(at + 3));
  }
  return rows;
}

// One run polls at once and then every ten seconds: the first values only set
// where the counters start, so the second poll writes the steps.
TEST_F(CrossPoint, ListenerRunFeedsTodaysVisitorsToTheCounters) {
  // Another day's entrance would write rows too if it were read.
  std::vector<std::string> reports = {
      Report(Day(Today(), Visitors("Main", 120, 97)) + Day("2000-01-01", Visitors("Old", 1, 1)), ""),
      Report(Day(Today(), Visitors("Main", 121, 99)) + Day("2000-01-01", Visitors("Old", 5, 5)), "")};
  // The serving thread answers one connection per report and replies only to the exact expected
  // request. Poll 1 sets the base at 120 in and 97 out. In poll 2, In rises by 1, which gives the
  // row 121, and Out rises by 2, which gives the rows 98 and 99, one row per step; the 2000-01-01
  // entrance is never counted.
  LoopbackListener listener;
  ScopedThread serve([&] {
    for (const auto& report : reports) {
      int fd = listener.Accept(20000);
      std::string request = ReportRequest(listener.Port());
      if (ReadExactly(fd, request.size()) == request) SendAll(fd, Ok(report));
      CloseFd(fd);
    }
  });
  client.HTTPPort(listener.Port());
  client.DataURL("http://127.0.0.1/data/visitors.xml");
  client.CollectCounters(1);
  client.DisplayCountersInQuorl(1);
  ASSERT_EQ(1, client.StartEventListener(0, nullptr));
  // Up to 400 waits of 50 ms each, about 20 s, for the three step rows of the second poll.
  for (int i = 0; i < 400 && CounterRows(*database).size() < 3; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  client.StopEventListener();
  // Cleared at the start, shown after each counter's rows, cleared at the end.
  EXPECT_TRUE(recorder.WaitForRequests(4));
  // The recorder's second-to-last request shows the latest totals, and the first and last requests
  // clear everything.
  EXPECT_EQ((std::vector<std::string>{"121, 'Main - In [COUNT]', 0", "98, 'Main - Out [COUNT]', 0",
                                      "99, 'Main - Out [COUNT]', 0"}),
            CounterRows(*database));
  auto requests = recorder.Requests();
  ASSERT_EQ(4u, requests.size());
  EXPECT_EQ("1", requests.front().Field("ClearAll"));
  std::vector<std::string> shown;
  for (const auto& row : requests[requests.size() - 2].rows) shown.push_back(row.at("Value"));
  std::sort(shown.begin(), shown.end());
  EXPECT_EQ((std::vector<std::string>{"Main - In (121)", "Main - Out (99)"}), shown);
  EXPECT_EQ("1", requests.back().Field("ClearAll"));
}

// With CollectCounters set but ProcessData called outside a listener run, two polls write no
// counter row and send nothing to the recorder.
TEST_F(CrossPoint, CountersNeedTheirSettingAndARun) {
  Serve({Report(Day(Today(), Visitors("Main", 1, 1)), ""), Report(Day(Today(), Visitors("Main", 2, 2)), "")});
  client.CollectCounters(1);
  PollAll(2);  // outside a run
  EXPECT_TRUE(CounterRows(*database).empty());
  EXPECT_TRUE(recorder.Requests().empty());
}

}  // namespace
