#include "ExternalAnalytics/VCAClient.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AnalyticsDatabaseSetting.h"
#include "CommonL/FakeClockSeam.h"
#include "CommonL/Wait.h"
#include "ExternalAnalytics/CounterManager.h"
#include "FailingObjectLock.h"
#include "TestDeviceClient.h"
#include "support/HangGuard.h"
#include "support/TestSupport.h"

using namespace quorl_test;

namespace {

// A VCA client without a device; its listener only waits for the stop event.
class TestVCAClient : public VCAClient {
 public:
  // Stops the queue thread before the counter manager is deleted, and joins the listener last.
  // After DropCounterManager the pointer is null, so this delete then does nothing.
  ~TestVCAClient() override {
    StopQueue();
    delete m_pCounterManager;
    StopAndJoinEventListener();
  }
  CString GetDevicePrefix() const override { return "Test"; }
  int GetRules(CString&) override { return 0; }
  CString GetDeviceIP() const override { return "127.0.0.1"; }
  int HTTPAuthRequired() const override { return 0; }
  // Returns only when the stop event is set, so StopAndJoinEventListener can end the thread
  // without any device traffic.
  unsigned EventListenerProc() override {
    WaitForSingleObject(GetEventListenerStopEvent(), INFINITE);
    return 0;
  }

  void StartQueue() { StartVCAEventsQueue(); }
  void StopQueue() { StopVCAEventsQueue(); }
  // Tests call this once, before CollectCounters, so that counts have somewhere to go.
  void UseCounterManager() { m_pCounterManager = new CounterManager(this); }
  // Ends the counters' run: the rows still on their way are written.
  void DropCounterManager() {
    // The counter rows reach the database only once this delete has run, so tests read rows after
    // it.
    delete m_pCounterManager;
    m_pCounterManager = nullptr;
  }

  // Holds each record a while after the thread took it, so that an end of
  // the connection surely meets one in flight.
  void ApplyVCAEvent(const VCAEvent& event) override {
    // Zero, the default, applies each record at once.
    if (applyDelayUs) std::this_thread::sleep_for(std::chrono::microseconds(applyDelayUs));
    VCAClient::ApplyVCAEvent(event);
  }
  int applyDelayUs = 0;
};

// The Cpro variations: a notification after each event, and short presences
// left out.
class MinimumVCAClient : public TestVCAClient {
 protected:
  bool NotifyAfterEachVCAEvent() const override { return true; }
  // In AMinimumLeavesOutShortPresences, a 4 second presence is left out, a 5 second one is kept
  // and a reversed one of -5 is left out.
  bool KeepPresenceDuration(int seconds) const override { return seconds >= 5; }
};

// A failed load marks the test failed and prints the XML, but the document is still returned.
VCAClient::Document Parse(const std::string& xml) {
  auto document = std::make_shared<MSXML2::IXMLDOMDocument2>();
  EXPECT_EQ(1, document->loadXML(xml.c_str())) << xml;
  return document;
}

// The values go in unescaped, so a test can put a quote such as "x'1" into the element text.
std::string EventXml(const std::string& id, const std::string& rule, const std::string& status) {
  return "<event><id>" + id + "</id><rule_name>" + rule + "</rule_name><status>" + status + "</status></event>";
}

std::string EventsDocument(const std::string& events) {
  return "<?xml version=\"1.0\"?><vca><events>" + events + "</events></vca>";
}

class VCA : public ::testing::Test {
 protected:
  // The third mapping argument reappears as the last field of the alarm strings: Door gives
  // "7,…,0" and Fence gives "8,…,1".
  void SetUp() override {
    REQUIRE_TEST_NAMESPACE();
    recorderPort = std::make_unique<RecorderPortSetting>(recorder.Port());
    client.AddRuleMapping(7, "Door", 0);
    client.AddRuleMapping(8, "Fence", 1);
  }
  // Runs all four processors on one document, in this order, as one device document can carry
  // events, counts, statistics and objects together.
  void Feed(VCAClient& target, const std::string& xml) {
    VCAClient::Document document = Parse(xml);
    target.ProcessVCAEvents(document);
    target.ProcessVCACounters(document);
    target.ProcessVCAStatistics(document);
    target.ProcessVCAObjects(document);
  }
  // Keeps only the overlay requests, so that alarm requests do not change the counts and indexes
  // the object tests check.
  std::vector<FakeRecorder::Request> Overlays() {
    std::vector<FakeRecorder::Request> overlays;
    for (const auto& request : recorder.Requests())
      if (request.Field("Operation") == "VideoMeta") overlays.push_back(request);
    return overlays;
  }

  // Declared first, so that it also bounds the client's deletion, which joins
  // the queue's and the listener's threads.
  HangGuard guard{std::chrono::seconds(20), "a VCA test or its client's threads"};
  // Declared before the client, so it is destroyed after it and still receives anything the
  // client's threads send while they are joined.
  FakeRecorder recorder;
  std::unique_ptr<RecorderPortSetting> recorderPort;
  TestVCAClient client;
};

// ---- the event queue ----

TEST_F(VCA, QueueGivesRecordsOldestFirstAndKeepsItsEventSetWhileNotEmpty) {
  for (const char* id : {"a", "b"}) {
    auto* event = new VCAEvent;
    event->id = id;
    client.AddVCAEvent(event);
  }
  HANDLE queued = client.GetVCAEventsQueueEvent();
  for (const char* id : {"a", "b"}) {
    // The queue's event stays set while any record is left, and is checked before each removal.
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(queued, 0));
    std::unique_ptr<VCAEvent> event(client.RemoveVCAEvent());
    ASSERT_TRUE(event);
    EXPECT_STREQ(id, event->id);
  }
  // The event is reset only when the last record has been taken, and an empty queue then gives
  // null.
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(queued, 0));
  EXPECT_EQ(nullptr, client.RemoveVCAEvent());
}

TEST_F(VCA, ClearLeavesTheQueueEventResetSoTheThreadStaysAsleep) {
  // Both record kinds are queued, so the clear is seen to empty a mixed queue.
  client.AddVCAEvent(new VCAEventEx);
  client.AddVCAEvent(new VCAEvent);
  client.ClearVCAEvents();
  EXPECT_EQ(0, client.CountVCAEvents());
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(client.GetVCAEventsQueueEvent(), 0));
}

TEST_F(VCA, AFloodingDeviceCannotGrowTheQueuePastItsLimit) {
  // The loop runs one time past the limit, so exactly one record is turned away.
  for (int i = 0; i <= VCAClient::kMaxVCAEvents; ++i) client.AddVCAEvent(new VCAEvent);
  EXPECT_EQ(VCAClient::kMaxVCAEvents, client.CountVCAEvents());
}

// Every record made here belongs to rule Door, and FillQueue fills the queue to its limit with
// starts (status "1") keyed k0, k1 and so on.
VCAEvent* Event(const std::string& id, const std::string& status) {
  auto* event = new VCAEvent;
  event->id = id.c_str();
  event->ruleName = "Door";
  event->status = status.c_str();
  return event;
}

void FillQueue(VCAClient& target) {
  for (int i = 0; i < VCAClient::kMaxVCAEvents; ++i) target.AddVCAEvent(Event("k" + std::to_string(i), "1"));
}

// A full queue drops starts, but still takes the one end that closes an
// active or queued event, so no alarm stays raised until the connection ends.
TEST_F(VCA, AFullQueueStillTakesTheEndsOfOpenEvents) {
  // Marks "active" as an active event before the queue fills, so its end later counts as the end
  // of an open event.
  CDateTime now;
  client.UpdateAnalyticsEvent("active", 1, "Door", &now, "");
  FillQueue(client);
  struct {
    const char* id;
    const char* status;
    bool taken;
  } arrivals[] = {{"k5", "3", true},      {"k5", "3", false},  {"new", "1", false}, {"new", "4", false},
                  {"never", "3", false},  {"active", "3", true}, {"active", "3", false}, {"k7", "2", false}};
  // The count starts at the limit and rises by one for each taken arrival. The first k5 end is
  // taken because k5 is queued, and the repeat is refused. The new start, the end of "new" (never
  // queued), the end of "never" and the status "2" are all refused. The first end of "active" is
  // taken and its repeat refused, so the count ends two past the limit.
  int expected = VCAClient::kMaxVCAEvents;
  for (const auto& arrival : arrivals) {
    client.AddVCAEvent(Event(arrival.id, arrival.status));
    expected += arrival.taken;
    EXPECT_EQ(expected, client.CountVCAEvents()) << arrival.id << " " << arrival.status;
  }
  std::vector<std::string> tail;
  // Drains the queue and keeps everything except the starts that filled it, so only the taken ends
  // remain, in arrival order.
  while (std::unique_ptr<VCAEvent> event{client.RemoveVCAEvent()})
    if (event->status != "1") tail.push_back(std::string(event->id) + ":" + std::string(event->status));
  EXPECT_EQ((std::vector<std::string>{"k5:3", "active:3"}), tail);
}

// One line a second at most, with the count of what it dropped.
TEST_F(VCA, DropsAreLoggedOnceASecondWithTheirCount) {
  struct timespec real;
  clock_gettime(CLOCK_MONOTONIC, &real);
  FakeClock clock;
  // The fake monotonic clock starts 1000 seconds past the real one.
  FakeClock::SetMonotonicMs(real.tv_sec * 1000ll + 1000000);
  FillQueue(client);
  // The first drop is logged at once as 1. The next four, and the one at +999 ms, wait. The drop
  // at +1000 ms logs all six together, the following one waits, and ClearVCAEvents then logs that
  // last single drop.
  auto logged = LoggedDuring([this] {
    for (int i = 0; i < 5; ++i) client.AddVCAEvent(Event("late", "1"));
    FakeClock::AdvanceMonotonicMs(999);
    client.AddVCAEvent(Event("late", "1"));
    FakeClock::AdvanceMonotonicMs(1);
    client.AddVCAEvent(Event("late", "1"));
    client.AddVCAEvent(Event("late", "1"));
    client.ClearVCAEvents();
  });
  std::vector<std::string> drops;
  for (const std::string& message : logged)
    if (message.find("queue full") != std::string::npos) drops.push_back(message.substr(message.find(": ") + 2));
  EXPECT_EQ((std::vector<std::string>{"1 events dropped", "6 events dropped", "1 events dropped"}), drops);
}

// ---- events to alarms ----

struct StatusCase {
  std::vector<std::string> statuses;  // of one event key, one document each
  std::vector<std::string> alarms;    // before the closing "4" of rule Fence
};

class EventStatuses : public VCA, public ::testing::WithParamInterface<StatusCase> {};

// Each run ends with a "4" of another rule, so ignored statuses are seen to
// have sent nothing before it.
TEST_P(EventStatuses, BecomeAlarmsOfTheMappedRule) {
  // The queue thread must run here, or the fed records would stay queued and no alarm would reach
  // the recorder.
  client.StartQueue();
  for (const std::string& status : GetParam().statuses) Feed(client, EventsDocument(EventXml("5", "Door", status)));
  // A "4" of Fence gives a start then an end, "8,1,1" and "8,0,1", which are appended to the
  // expected list below.
  Feed(client, EventsDocument(EventXml("9", "Fence", "4")));
  std::vector<std::string> expected = GetParam().alarms;
  expected.push_back("8,1,1");
  expected.push_back("8,0,1");
  // Each Feed also sends one overlay clear, so the wait covers the alarms plus one request per fed
  // document.
  ASSERT_TRUE(recorder.WaitForRequests(expected.size() + GetParam().statuses.size() + 1));
  EXPECT_EQ(expected, AlarmsSeen(recorder));
}

// "1" raises the alarm and "3" lowers it, while "4" alone does both. Alone, "2", "01", "" and "3"
// send nothing, and a second "1" for an active key raises again.
INSTANTIATE_TEST_SUITE_P(
    Statuses, EventStatuses,
    ::testing::Values(StatusCase{{"1"}, {"7,1,0"}}, StatusCase{{"1", "3"}, {"7,1,0", "7,0,0"}},
                      StatusCase{{"4"}, {"7,1,0", "7,0,0"}}, StatusCase{{"2"}, {}}, StatusCase{{"01"}, {}},
                      StatusCase{{""}, {}}, StatusCase{{"3"}, {}},
                      // An active key reported again while its rule's count is 1.
                      StatusCase{{"1", "1"}, {"7,1,0", "7,1,0"}}));

TEST_F(VCA, EventsOfOneDocumentAreAppliedInDocumentOrder) {
  client.StartQueue();
  Feed(client, EventsDocument(EventXml("1", "Door", "1") + EventXml("2", "Fence", "1") + EventXml("1", "Door", "3") +
                              EventXml("3", "Unmapped", "4")));
  ASSERT_TRUE(recorder.WaitForRequests(4));  // three alarms and the overlay clear
  // Gives a fifth request 200 ms to arrive; none should, because the unmapped rule sends no alarm,
  // and the exact list below checks that.
  recorder.WaitForRequests(5, 200);
  EXPECT_EQ((std::vector<std::string>{"7,1,0", "8,1,1", "7,0,0"}), AlarmsSeen(recorder));
  EXPECT_EQ(1, client.GetIsReceivingEvents());
}

TEST_F(VCA, RecordsCarryTheElementTextAsDetails) {
  // Without StartQueue the record stays queued, so its fields can be read back.
  VCAClient::Document document = Parse(EventsDocument(EventXml("x'1", "Door", "1")));
  client.ProcessVCAEvents(document);
  std::unique_ptr<VCAEvent> event(client.RemoveVCAEvent());
  ASSERT_TRUE(event);
  EXPECT_STREQ("x'1", event->id);
  EXPECT_STREQ("Door", event->ruleName);
  EXPECT_STREQ(document->selectSingleNode("/vca/events/event")->Getxml(), event->details);
}

// The end of a connection races the queue thread while it drains a long
// queue: a record the thread already took is applied before the active
// events are closed, never after, so the rule is left with no active event.
TEST_F(VCA, EndOfConnectionRacingTheQueueLeavesNoEventActive) {
  Rule* door = client.GetRule("Door");
  // Each record is held for 200 µs, so a queue of 50 takes about 10 ms to drain.
  client.applyDelayUs = 200;
  for (int round = 0; round < 20; ++round) {
    client.StartQueue();
    for (int i = 0; i < 50; ++i) client.AddVCAEvent(Event(std::to_string(round) + "-" + std::to_string(i), "1"));
    // The sleep ranges from 300 µs in round 0 to 2903 µs in round 19, so the end lands at
    // different points of the drain.
    std::this_thread::sleep_for(std::chrono::microseconds(300 + round * 137 % 3000));
    client.EndVCAConnection();
    client.StopQueue();
    // The rule's trigger count must be back to 0 after every round, so no start can have been
    // applied after the end.
    ASSERT_EQ(0, door->GetTriggerCount()) << "an event was applied after the end, round " << round;
  }
}

TEST_F(VCA, EndOfConnectionDropsWaitingEventsAndClosesTheActiveOnes) {
  client.StartQueue();
  Feed(client, EventsDocument(EventXml("1", "Door", "1")));
  ASSERT_TRUE(recorder.WaitForRequests(2));
  client.StopQueue();  // what waits now is never applied
  VCAClient::Document late = Parse(EventsDocument(EventXml("2", "Fence", "1")));
  // The Fence start is queued but not applied, since the thread is stopped.
  client.ProcessVCAEvents(late);
  client.EndVCAConnection();
  EXPECT_EQ(0, client.CountVCAEvents());
  // Waits up to one second for the Door end; the result is not checked, only the alarms that
  // arrived.
  recorder.WaitForRequests(4, 1000);
  std::vector<std::string> alarms = AlarmsSeen(recorder);
  ASSERT_FALSE(alarms.empty());
  EXPECT_EQ("7,1,0", alarms[0]);
  EXPECT_EQ(alarms.end(), std::find(alarms.begin(), alarms.end(), "8,1,1"));
}

// ---- diagnostic notification ----

TEST_F(VCA, DiagnosticModeHandsTheEventsElementToTheHostEvenWithoutEvents) {
  // In diagnostic mode the events element's XML becomes the notification data, even when it holds
  // no event.
  client.DiagnosticMode(1);
  VCAClient::Document document = Parse(EventsDocument(""));
  client.ProcessVCAEvents(document);
  EXPECT_STREQ(document->selectSingleNode("/vca/events")->Getxml(), client.GetNotificationData());
}

TEST_F(VCA, NotificationAfterEachEventSetsNoneForADocumentWithoutEvents) {
  MinimumVCAClient perEvent;
  perEvent.DiagnosticMode(1);
  VCAClient::Document empty = Parse(EventsDocument(""));
  // With a notification after each event, a document without events leaves the data empty.
  perEvent.ProcessVCAEvents(empty);
  EXPECT_STREQ("", perEvent.GetNotificationData());
  VCAClient::Document one = Parse(EventsDocument(EventXml("1", "Door", "1")));
  perEvent.ProcessVCAEvents(one);
  EXPECT_STREQ(one->selectSingleNode("/vca/events")->Getxml(), perEvent.GetNotificationData());
}

TEST_F(VCA, NoNotificationOutsideDiagnosticMode) {
  VCAClient::Document document = Parse(EventsDocument(EventXml("1", "Door", "1")));
  client.ProcessVCAEvents(document);
  EXPECT_STREQ("", client.GetNotificationData());
}

// ---- counters and presence statistics ----

class Statistics : public VCA {
 protected:
  void SetUp() override {
    VCA::SetUp();
    database = std::make_unique<SqlServerStandIn>(std::vector<std::string>{});
    databasePort = std::make_unique<AnalyticsDatabasePortSetting>(database->Port());
    client.QuorlCameraNumber(3);
  }
  // The rfind at position 0 is a starts-with test, so only counter inserts count as rows.
  std::vector<std::string> Rows() {
    std::vector<std::string> rows;
    for (const auto& sql : AnalyticsStatements(*database))
      if (sql.rfind("exec sp_insert_va_counter", 0) == 0) rows.push_back(sql);
    return rows;
  }
  // The row without its two times; "" when there is not exactly one row.
  std::string OnlyRow() {
    std::vector<std::string> rows = Rows();
    if (rows.size() != 1) return "";
    return quorl_test::ReplaceShape(rows[0], "'9999-99-99 99:99:99'", "T");
  }
  void Store(VCAClient& target, const std::string& event) {
    VCAClient::Document document = Parse(EventsDocument(event));
    target.ProcessVCAStatistics(document);
  }

  std::unique_ptr<SqlServerStandIn> database;
  std::unique_ptr<AnalyticsDatabasePortSetting> databasePort;
};

std::string Presence(const std::string& zone, const std::string& start, const std::string& end,
                     const std::string& type = "presence", const std::string& status = "3") {
  // Splits "s.ms" at the dot into s and ms elements, and leaves the element out when the value is
  // empty.
  auto time = [](const std::string& name, const std::string& value) {
    if (value.empty()) return std::string();
    size_t dot = value.find('.');
    return "<" + name + "><s>" + value.substr(0, dot) + "</s><ms>" + value.substr(dot + 1) + "</ms></" + name + ">";
  };
  // The element's own text is what the row keeps of it.
  return "<event>it's<rule_type>" + type + "</rule_type><status>" + status + "</status><zone_name>" + zone +
         "</zone_name>" + time("start_time", start) + time("end_time", end) + "</event>";
}

struct DurationCase {
  std::string start, end;
  int seconds;
};

class PresenceDurations : public Statistics, public ::testing::WithParamInterface<DurationCase> {};

// The row's sixth field is the duration in seconds, which each case below sets.
TEST_P(PresenceDurations, AreStoredInRoundedSeconds) {
  client.CollectStatistics(1);
  std::string event = Presence("Q", GetParam().start, GetParam().end);
  Store(client, event);
  EXPECT_EQ("exec sp_insert_va_counter 2, 0, 12, T, T, " + std::to_string(GetParam().seconds) + ", 'Q [WAIT]', 0, 'it''s'",
            OnlyRow());
}

// 12.899 minus 10.400 is 2.499, which rounds to 2, and 2.5 rounds up to 3. A reversed presence
// gives -2, missing times give 0, and a span too wide for an int is held at 2147483647.
INSTANTIATE_TEST_SUITE_P(Durations, PresenceDurations,
                         ::testing::Values(DurationCase{"10.400", "12.899", 2}, DurationCase{"10.400", "12.900", 3},
                                           DurationCase{"12.0", "10.0", -2}, DurationCase{"", "", 0},
                                           DurationCase{"-9223372036854775807.0", "9223372036854775807.0",
                                                        2147483647}));

// Private data shows as 1 in the field after the zone. The quote in the zone is doubled, and the
// name with " [WAIT]" is cut to 100 characters. 93 z plus 7 is exactly 100 and kept whole, while
// 95 z plus 7 is 102, cut to 95 z and " [WAI".
TEST_F(Statistics, ZoneNamesAreQuotedAndCutToOneHundredCharacters) {
  client.CollectStatistics(1);
  client.CollectedDataIsPrivate(1);
  struct {
    std::string zone, stored;
  } cases[] = {{"O'Neil", "O''Neil [WAIT]"},
               {std::string(93, 'z'), std::string(93, 'z') + " [WAIT]"},
               {std::string(95, 'z'), std::string(95, 'z') + " [WAI"}};
  for (const auto& c : cases) Store(client, Presence(c.zone, "1.0", "2.0"));
  std::vector<std::string> rows = Rows();
  ASSERT_EQ(3u, rows.size());
  for (size_t i = 0; i < rows.size(); ++i)
    EXPECT_NE(std::string::npos, rows[i].find(", 1, '" + cases[i].stored + "', 1, 'it''s'")) << rows[i];
}

// No row is stored before collecting starts, for a status other than "3", for a rule type other
// than presence, or in diagnostic mode even while collecting.
TEST_F(Statistics, OnlyPresenceEndsAreStoredAndOnlyWhenCollecting) {
  Store(client, Presence("Q", "1.0", "2.0"));
  client.CollectStatistics(1);
  Store(client, Presence("Q", "1.0", "2.0", "presence", "1"));
  Store(client, Presence("Q", "1.0", "2.0", "loiter", "3"));
  client.DiagnosticMode(1);
  Store(client, Presence("Q", "1.0", "2.0"));
  EXPECT_TRUE(Rows().empty());
}

TEST_F(Statistics, AMinimumLeavesOutShortPresences) {
  MinimumVCAClient minimum;
  minimum.QuorlCameraNumber(1);
  minimum.CollectStatistics(1);
  Store(minimum, Presence("Short", "10.0", "14.0") + Presence("Long", "10.0", "15.0") +
                     Presence("Back", "15.0", "10.0"));
  std::vector<std::string> rows = Rows();
  ASSERT_EQ(1u, rows.size());
  EXPECT_NE(std::string::npos, rows[0].find(", 5, 'Long [WAIT]', 0, ")) << rows[0];
}

// Each document has In with a value and Out without one. Out gives no row, and the two In rows are
// read only after the counter manager is dropped.
TEST_F(Statistics, CountsGoToTheCounterManager) {
  client.UseCounterManager();
  client.CollectCounters(1);
  for (const char* value : {"10", "12"}) {
    VCAClient::Document document = Parse("<vca><counts><count><name>In</name><val>" + std::string(value) +
                                         "</val></count><count><name>Out</name></count></counts></vca>");
    client.ProcessVCACounters(document);
  }
  client.DropCounterManager();
  std::vector<std::string> rows = Rows();
  ASSERT_EQ(2u, rows.size());
  EXPECT_NE(std::string::npos, rows[0].find(", 11, 'In [COUNT]', 0")) << rows[0];
  EXPECT_NE(std::string::npos, rows[1].find(", 12, 'In [COUNT]', 0")) << rows[1];
}

TEST_F(Statistics, CountsAreIgnoredInDiagnosticModeOrWhenNotCollecting) {
  client.UseCounterManager();
  // The first pass neither collects nor is diagnostic, and the second does both, so neither
  // setting alone lets counts through.
  for (int diagnostic : {0, 1}) {
    client.CollectCounters(diagnostic);
    client.DiagnosticMode(diagnostic);
    for (const char* value : {"10", "12"}) {
      VCAClient::Document document =
          Parse("<vca><counts><count><name>In</name><val>" + std::string(value) + "</val></count></counts></vca>");
      client.ProcessVCACounters(document);
    }
  }
  EXPECT_TRUE(Rows().empty());
}

// ---- objects ----

std::string ObjectsDocument(const std::string& objects) {
  return "<?xml version=\"1.0\"?><vca><objects>" + objects + "</objects></vca>";
}

// Formats one overlay row in the same shape as the expected strings; a missing field becomes
// empty.
std::string Box(const FakeRecorder::Request& request, size_t row) {
  const auto& r = request.rows.at(row);
  // An empty last field does not come through the record text as a field.
  auto field = [&r](const char* name) {
    auto it = r.find(name);
    return it == r.end() ? std::string() : it->second;
  };
  return field("Left") + "," + field("Top") + "," + field("Right") + "," + field("Bottom") + " " +
         field("ScaleWidth") + "x" + field("ScaleHeight") + " [" + field("Trail") + "]";
}

struct ObjectCase {
  std::string object;
  std::string seen;  // left,top,right,bottom scale [trail]
};

class Objects : public VCA, public ::testing::WithParamInterface<ObjectCase> {};

// The overlay's RuleID is 7, the Door mapping, and the stored object must agree with the overlay
// row box for box.
TEST_P(Objects, BecomeOverlayRowsAndObjects) {
  VCAClient::Document document = Parse(ObjectsDocument(GetParam().object));
  client.ProcessVCAObjects(document);
  ASSERT_TRUE(recorder.WaitForRequests(1));
  auto overlays = Overlays();
  ASSERT_EQ(1u, overlays.size());
  EXPECT_EQ("7", overlays[0].Field("RuleID"));
  EXPECT_EQ(GetParam().seen, Box(overlays[0], 0));
  CPtrArrayOf<AnalyticsObject>* objects = client.LockAnalyticsObjects();
  ASSERT_EQ(1, objects->GetSize());
  const RECT& rect = objects->GetAt(0)->Rect();
  std::string trail;
  for (int i = 0; i < objects->GetAt(0)->Trail().GetSize(); ++i) {
    const POINT* point = objects->GetAt(0)->Trail().GetAt(i);
    trail += (i ? ";" : "") + std::to_string(point->x) + "," + std::to_string(point->y);
  }
  EXPECT_EQ(GetParam().seen, std::to_string(rect.left) + "," + std::to_string(rect.top) + "," +
                                 std::to_string(rect.right) + "," + std::to_string(rect.bottom) + " 65535x65535 [" +
                                 trail + "]");
  EXPECT_EQ(0xFEFE00u, objects->GetAt(0)->Colour());
  client.UnlockAnalyticsObjects();
}

// x and y are the centre and w and h the size, halved with integer division. x 100 with w 51 gives
// 75 to 125, and y 200 with h 40 gives 180 to 220. A negative width swaps left and right. A
// repeated x keeps the last, an unknown tag is skipped, and an empty point gives 0,0.
INSTANTIATE_TEST_SUITE_P(
    Boxes, Objects,
    ::testing::Values(
        ObjectCase{"<object><id>1</id><bb><x>100</x><y>200</y><w>51</w><h>40</h></bb></object>",
                   "75,180,125,220 65535x65535 []"},
        ObjectCase{"<object><bb><x>100</x><y>200</y><w>-51</w><h>40</h></bb></object>", "125,180,75,220 65535x65535 []"},
        ObjectCase{"<object><id>1</id></object>", "0,0,0,0 65535x65535 []"},
        ObjectCase{"<object><bb/></object>", "0,0,0,0 65535x65535 []"},
        ObjectCase{"<object><bb><x>10</x><q>99</q><x>20</x></bb><trail><pt><x>1</x><y>2</y></pt><pt><x>3</x>"
                   "<y>-4</y></pt><pt/></trail></object>",
                   "20,0,20,0 65535x65535 [1,2;3,-4;0,0]"},
        // Numbers wider than 32 bits wrap instead of overflowing.
        ObjectCase{"<object><bb><x>2147483647</x><w>2</w></bb></object>",
                   "2147483646,0,-2147483648,0 65535x65535 []"}));

TEST_F(VCA, ObjectsOfOneDocumentAreRowsInOrderAndReplaceTheLastOnes) {
  std::string two = "<object><bb><x>10</x></bb></object><object><bb><x>20</x></bb></object>";
  VCAClient::Document first = Parse(ObjectsDocument(two));
  client.ProcessVCAObjects(first);
  // The same two-object document is processed twice, yet the list holds 2 objects afterwards, not
  // 4, so each document replaces the objects before it.
  client.ProcessVCAObjects(first);
  ASSERT_TRUE(recorder.WaitForRequests(2));
  auto overlays = Overlays();
  ASSERT_EQ(2u, overlays[1].rows.size());
  EXPECT_EQ("10", overlays[1].rows[0].at("Left"));
  EXPECT_EQ("20", overlays[1].rows[1].at("Left"));
  EXPECT_EQ(2, client.LockAnalyticsObjects()->GetSize());
  client.UnlockAnalyticsObjects();
}

// A stale object is added first, so the clear is seen to empty the list.
TEST_F(VCA, ADocumentWithoutObjectsStillClearsTheOverlay) {
  client.LockAnalyticsObjects();
  client.AddAnalyticsObject(new AnalyticsObject(RECT{1, 2, 3, 4}, 10, 10, 0));
  client.UnlockAnalyticsObjects();
  VCAClient::Document document = Parse(EventsDocument(""));
  client.ProcessVCAObjects(document);
  ASSERT_TRUE(recorder.WaitForRequests(1));
  auto overlays = Overlays();
  ASSERT_EQ(1u, overlays.size());
  // Only these three columns, with no rows, make up the clear.
  EXPECT_EQ((std::vector<std::string>{"Command", "Operation", "RuleID"}), overlays[0].columns);
  EXPECT_EQ(0, client.LockAnalyticsObjects()->GetSize());
  client.UnlockAnalyticsObjects();
}

// The UDP Technology and Cpro handlers swallow such a failure and go on; a
// lock left held would hang the client's destruction.
TEST_F(VCA, AFailureWhileTheObjectsAreReplacedLeavesTheLockFree) {
  FailingObjectLock<TestVCAClient> failing;
  VCAClient::Document document = Parse(ObjectsDocument("<object><bb><x>10</x></bb></object>"));
  // Armed, the lock helper fails with bad_alloc while the objects are being replaced.
  failing.Arm();
  EXPECT_THROW(failing.ProcessVCAObjects(document), std::bad_alloc);
  EXPECT_TRUE(ObjectLockIsFree(failing));
}

TEST_F(VCA, DiagnosticModeKeepsObjectsButSendsNoOverlay) {
  client.DiagnosticMode(1);
  VCAClient::Document document = Parse(ObjectsDocument("<object/>"));
  client.ProcessVCAObjects(document);
  // Waits 300 ms and expects no overlay at all, while the object is still stored.
  EXPECT_FALSE(recorder.WaitForRequests(1, 300));
  EXPECT_EQ(1, client.LockAnalyticsObjects()->GetSize());
  client.UnlockAnalyticsObjects();
}

}  // namespace
