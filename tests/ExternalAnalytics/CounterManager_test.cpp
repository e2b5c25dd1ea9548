#include "ExternalAnalytics/CounterManager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AnalyticsDatabaseSetting.h"
#include "CommonL/FakeClockSeam.h"
#include "ExternalAnalytics/QuorlDatabase.h"
#include "TestDeviceClient.h"
#include "peers/CuttingRelay.h"
#include "support/HangGuard.h"
#include "support/Polling.h"
#include "support/TestSupport.h"

using namespace quorl_test;

namespace {

const char kRowTime[] = "2026-01-02 03:04:05";
// How long a test waits for the row writer: far beyond what it needs.
const unsigned kSettleMs = 30000;

std::string CounterRow(int value, const std::string& databaseName, int privateFlag = 0) {
  return "exec sp_insert_va_counter 2, 0, 12, '" + std::string(kRowTime) + "', '" + kRowTime + "', " +
         std::to_string(value) + ", '" + databaseName + "', " + std::to_string(privateFlag);
}

class Counters : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_TEST_NAMESPACE();
    database = std::make_unique<SqlServerStandIn>(DatabaseLogins());
    databasePort = std::make_unique<AnalyticsDatabasePortSetting>(database->Port());
    recorderPort = std::make_unique<RecorderPortSetting>(recorder.Port());
    client.QuorlCameraNumber(3);
    client.DisplayCountersInQuorl(1);
    client.AddRuleMapping(42, "Z", 0);
  }
  virtual std::vector<std::string> DatabaseLogins() { return {}; }

  void Update(CounterManager& counters, const char* name, int value) { counters.UpdateCounter(name, value, &time); }
  // The rows written once the writer has done what it would do now.
  std::vector<std::string> Written(CounterManager& counters) {
    EXPECT_TRUE(counters.WaitUntilRowsSettled(kSettleMs));
    return Rows();
  }
  std::vector<std::string> Rows() {
    std::vector<std::string> rows;
    for (const auto& sql : AnalyticsStatements(*database))
      if (sql.rfind("exec sp_insert_va_counter", 0) == 0) rows.push_back(sql);
    return rows;
  }
  std::vector<FakeRecorder::Request> CustomTexts() {
    std::vector<FakeRecorder::Request> texts;
    for (const auto& request : recorder.Requests())
      if (request.Field("Operation") == "CustomText") texts.push_back(request);
    return texts;
  }
  // The (Key, Value) pairs of a show request, row by row.
  static std::vector<std::string> Shown(const FakeRecorder::Request& request) {
    std::vector<std::string> shown;
    for (const auto& row : request.rows) shown.push_back(row.at("Key") + "=" + row.at("Value"));
    return shown;
  }

  FakeRecorder recorder;
  TestDeviceClient client;
  CDateTime time{2026, 1, 2, 3, 4, 5, 0};
  std::unique_ptr<SqlServerStandIn> database;
  std::unique_ptr<AnalyticsDatabasePortSetting> databasePort;
  std::unique_ptr<RecorderPortSetting> recorderPort;
};

struct Step {
  int value;
  std::vector<int> rows;  // the values written by this step
};

// Each step's rows, after a first value that only sets the starting point.
class CounterSteps : public Counters, public ::testing::WithParamInterface<std::vector<Step>> {};

TEST_P(CounterSteps, WriteOneRowPerUnitStepUp) {
  CounterManager counters(&client);
  for (const Step& step : GetParam()) {
    size_t before = Rows().size();
    {
      // A jump written out step by step would run for days.
      HangGuard guard(std::chrono::seconds(30), "counter update to " + std::to_string(step.value));
      Update(counters, "A", step.value);
    }
    std::vector<std::string> expected;
    for (int v : step.rows) expected.push_back(CounterRow(v, "A [COUNT]"));
    std::vector<std::string> rows = Written(counters);
    EXPECT_EQ(expected, std::vector<std::string>(rows.begin() + before, rows.end())) << "value " << step.value;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Values, CounterSteps,
    ::testing::Values(std::vector<Step>{{10, {}}, {10, {}}, {12, {11, 12}}},
                      std::vector<Step>{{12, {}}, {13, {13}}, {3, {}}, {4, {4}}},
                      std::vector<Step>{{-5, {}}, {-3, {-4, -3}}},
                      std::vector<Step>{{INT_MAX, {}}, {INT_MAX, {}}, {0, {}}, {1, {1}}},
                      // Jumps of more steps than the limit write the new value once.
                      std::vector<Step>{{5, {}}, {5 + CounterManager::kMaxRowsPerUpdate + 1, {10006}}, {10007, {10007}}},
                      std::vector<Step>{{INT_MIN, {}}, {INT_MAX, {INT_MAX}}},
                      std::vector<Step>{{0, {}}, {3, {1, 2, 3}}, {INT_MAX, {INT_MAX}}}));

// A login per counter step left a connection in TIME_WAIT for each.
TEST_F(Counters, ARunWritesAllItsRowsOverOneConnection) {
  CounterManager counters(&client);
  for (int value = 1; value <= 5; ++value) Update(counters, "A", value);
  EXPECT_EQ(4u, Written(counters).size());
  EXPECT_EQ(1, AnalyticsLogins(*database, true));
  EXPECT_FALSE(counters.GetLastCounterInsertTime("A").IsEmpty());
}

TEST_F(Counters, AJumpIsLogged) {
  std::string name = UniqueToken("door");
  CounterManager counters(&client);
  Update(counters, name.c_str(), 0);
  Update(counters, name.c_str(), INT_MAX);
  auto entry = WaitForJournalMessage(name);
  ASSERT_TRUE(entry);
  EXPECT_NE(std::string::npos, entry->at("MESSAGE").find("from 0 to 2147483647"));
}

TEST_F(Counters, RowsShowAtOnceAndFirstValuesDoNot) {
  CounterManager counters(&client);
  Update(counters, "A", 10);
  Update(counters, "A", 10);
  ASSERT_EQ(1u, CustomTexts().size());  // the clear at creation
  Update(counters, "A", 12);
  auto texts = CustomTexts();
  ASSERT_EQ(2u, texts.size());
  EXPECT_EQ("42", texts[1].Field("RuleID"));
  EXPECT_EQ("", texts[1].Field("ClearAll"));
  EXPECT_EQ(std::vector<std::string>{"A=A (12)"}, Shown(texts[1]));
}

// "A" and "R" share bucket 14 of 17 (a newer entry heads its chain), "Q" is in
// 13 and "B" in 15: the recorder sees the map's order, not the arrival order.
TEST_F(Counters, ShowRequestListsCountersInMapOrder) {
  CounterManager counters(&client);
  for (const char* name : {"A", "B", "R", "Q"}) Update(counters, name, 1);
  Update(counters, "B", 2);
  auto texts = CustomTexts();
  ASSERT_EQ(2u, texts.size());
  EXPECT_EQ((std::vector<std::string>{"Q=Q (1)", "R=R (1)", "A=A (1)", "B=B (2)"}), Shown(texts[1]));
}

TEST_F(Counters, CreationAndDeletionClearTheCustomText) {
  auto counters = std::make_unique<CounterManager>(&client);
  Update(*counters, "A", 1);
  Update(*counters, "A", 2);
  counters.reset();
  auto texts = CustomTexts();
  ASSERT_EQ(3u, texts.size());
  for (size_t i : {0u, 2u}) {
    EXPECT_EQ("1", texts[i].Field("ClearAll"));
    EXPECT_EQ("42", texts[i].Field("RuleID"));
    EXPECT_EQ(1u, texts[i].rows.size());
  }
}

// A run ends with its stop event signalled: the counters still leave the view.
TEST_F(Counters, DeletionAfterAStopClearsTheCustomText) {
  auto counters = std::make_unique<CounterManager>(&client);
  Update(*counters, "A", 1);
  client.StopEventListener();
  counters.reset();
  auto texts = CustomTexts();
  ASSERT_EQ(2u, texts.size());
  EXPECT_EQ("1", texts[1].Field("ClearAll"));
  EXPECT_EQ("42", texts[1].Field("RuleID"));
}

TEST_F(Counters, DisplayOffStillClearsButNeverShows) {
  client.DisplayCountersInQuorl(0);
  {
    CounterManager counters(&client);
    Update(counters, "A", 1);
    Update(counters, "A", 5);
  }
  auto texts = CustomTexts();
  ASSERT_EQ(2u, texts.size());
  for (const auto& text : texts) EXPECT_EQ("1", text.Field("ClearAll"));
  EXPECT_EQ(4u, Rows().size());
}

TEST_F(Counters, PrivateDataMarksEveryRow) {
  client.CollectedDataIsPrivate(1);
  CounterManager counters(&client);
  Update(counters, "A", 1);
  Update(counters, "A", 3);
  EXPECT_EQ((std::vector<std::string>{CounterRow(2, "A [COUNT]", 1), CounterRow(3, "A [COUNT]", 1)}),
            Written(counters));
}

TEST_F(Counters, QuotesInNamesAreDoubledInBothStatements) {
  CounterManager counters(&client);
  Update(counters, "Door's in", 1);
  Update(counters, "Door's in", 2);
  EXPECT_EQ(std::vector<std::string>{CounterRow(2, "Door''s in [COUNT]")}, Written(counters));
  CDateTime last = counters.GetLastCounterInsertTime("Door's in");
  EXPECT_EQ(kRowTime, std::string(last.FormatGeneric()));
  EXPECT_EQ("select top 1 insert_time from vacounter where rule_type = 12 and rule_name = 'Door''s in [COUNT]' "
            "order by idx desc",
            AnalyticsStatements(*database).back());
}

// The stored name is cut to 100 characters, and the newest-row query asks
// for the name as it was stored.
TEST_F(Counters, LongNamesAreCutToOneHundredCharacters) {
  CounterManager counters(&client);
  for (size_t length : {92u, 95u, 120u}) {
    std::string name(length - 1, 'n');
    name += '\'';
    Update(counters, name.c_str(), 1);
    Update(counters, name.c_str(), 2);
    std::string stored = (name + " [COUNT]").substr(0, 100);
    std::string quoted = stored.find('\'') == std::string::npos ? stored : stored.substr(0, length - 1) + "''" +
                                                                               stored.substr(length);
    EXPECT_EQ(CounterRow(2, quoted), Written(counters).back()) << length;
    EXPECT_FALSE(counters.GetLastCounterInsertTime(name.c_str()).IsEmpty()) << length;
    EXPECT_EQ("select top 1 insert_time from vacounter where rule_type = 12 and rule_name = '" + quoted +
                  "' order by idx desc",
              AnalyticsStatements(*database).back());
  }
}

TEST_F(Counters, NewestRowOfAnUnknownCounterIsEmpty) {
  CounterManager counters(&client);
  EXPECT_TRUE(counters.GetLastCounterInsertTime("never stored").IsEmpty());
}

class CountersWithRefusedLogin : public Counters {
  std::vector<std::string> DatabaseLogins() override { return {"va=another password"}; }
};

// The database is lost, the counters are not: values and the display go on,
// and the rows wait.
TEST_F(CountersWithRefusedLogin, KeepCountingAndShowing) {
  CounterManager counters(&client);
  Update(counters, "A", 1);
  Update(counters, "A", 3);
  EXPECT_TRUE(Written(counters).empty());
  EXPECT_EQ(1, RefusedAnalyticsLogins(*database));  // one sign-in for the update's rows
  EXPECT_EQ(2, counters.PendingRows());
  EXPECT_TRUE(counters.GetLastCounterInsertTime("A").IsEmpty());
  auto texts = CustomTexts();
  ASSERT_EQ(2u, texts.size());
  EXPECT_EQ(std::vector<std::string>{"A=A (3)"}, Shown(texts[1]));
}

TEST_F(Counters, DatabaseDownKeepsCountingAndShowing) {
  AnalyticsDatabasePortSetting::Set(std::to_string(FakeRecorder::UnusedPort()));
  CounterManager counters(&client);
  Update(counters, "A", 1);
  Update(counters, "A", 2);
  Update(counters, "A", 4);
  EXPECT_TRUE(counters.GetLastCounterInsertTime("A").IsEmpty());
  auto texts = CustomTexts();
  ASSERT_EQ(3u, texts.size());
  EXPECT_EQ(std::vector<std::string>{"A=A (4)"}, Shown(texts[2]));
}

// A database that does not answer is asked again only after a pause, by the
// next update whether or not it brings rows.
TEST_F(CountersWithRefusedLogin, AreAskedAgainAfterAPause) {
  FakeClock clock;
  FakeClock::SetRealtime(1767322800, 0);
  CounterManager counters(&client);
  auto settled = [&](int value) {
    Update(counters, "A", value);
    return counters.WaitUntilRowsSettled(kSettleMs);
  };
  ASSERT_TRUE(settled(1));
  ASSERT_TRUE(settled(2));
  EXPECT_EQ(1, RefusedAnalyticsLogins(*database));
  FakeClock::SetRealtime(1767322800 + CounterRowWriter::kRetrySeconds - 1, 0);
  ASSERT_TRUE(settled(3));
  ASSERT_TRUE(settled(3));
  EXPECT_EQ(1, RefusedAnalyticsLogins(*database));
  FakeClock::SetRealtime(1767322800 + CounterRowWriter::kRetrySeconds, 0);
  ASSERT_TRUE(settled(3));
  EXPECT_EQ(2, RefusedAnalyticsLogins(*database));
  EXPECT_EQ(2, counters.PendingRows());
}

// The rows of every step taken while the database was down are written, in
// order and with their own times, once it answers again; none twice.
TEST_F(Counters, RowsOfAnOutageAreWrittenInOrderWhenTheDatabaseAnswersAgain) {
  FakeClock clock;
  FakeClock::SetRealtime(1767322800, 0);
  CounterManager counters(&client);
  auto at = [&](const char* name, int value, int second) {
    CDateTime rowTime(2026, 1, 2, 3, 4, second, 0);
    counters.UpdateCounter(name, value, &rowTime);
    ASSERT_TRUE(counters.WaitUntilRowsSettled(kSettleMs));
  };
  auto row = [](int value, const char* name, int second) {
    char time[32];
    snprintf(time, sizeof time, "2026-01-02 03:04:%02d", second);
    return "exec sp_insert_va_counter 2, 0, 12, '" + std::string(time) + "', '" + time + "', " +
           std::to_string(value) + ", '" + name + " [COUNT]', 0";
  };
  at("A", 1, 0);
  at("B", 7, 0);
  at("A", 2, 1);
  database->Stop();
  at("A", 4, 2);
  at("B", 8, 3);
  at("A", 5, 4);
  EXPECT_EQ(4, counters.PendingRows());
  database->Restart();
  at("B", 8, 5);  // the pause after the failure has not passed: the rows wait
  EXPECT_EQ(4, counters.PendingRows());
  FakeClock::SetRealtime(1767322800 + CounterRowWriter::kRetrySeconds, 0);
  at("B", 8, 6);
  EXPECT_EQ(0, counters.PendingRows());
  at("A", 6, 7);
  EXPECT_EQ((std::vector<std::string>{row(2, "A", 1), row(3, "A", 2), row(4, "A", 2), row(8, "B", 3),
                                      row(5, "A", 4), row(6, "A", 7)}),
            Rows());
}

// A row that a database which answers refuses is dropped, said once, and
// holds up no later row.
TEST_F(Counters, ARowTheDatabaseRefusesIsDroppedAndTheRestWritten) {
  QuorlDatabase setup;
  // The table the procedure writes, with a rule that refuses the value 3.
  ASSERT_TRUE(setup.Execute("DROP TABLE vacounter"));
  ASSERT_TRUE(setup.Execute("CREATE TABLE vacounter (idx INTEGER PRIMARY KEY, camera INT, rule_id INT, rule_type INT, "
                            "start_time DATETIME, insert_time DATETIME, counter_value INT CHECK (counter_value <> 3), "
                            "rule_name NVARCHAR(100), private INT, xml NVARCHAR(4000))"));
  setup.Disconnect();
  CounterManager counters(&client);
  std::string name = UniqueToken("door");
  std::vector<std::string> messages = LoggedDuring([&] {
    Update(counters, name.c_str(), 1);
    Update(counters, name.c_str(), 4);
    counters.WaitUntilRowsSettled(kSettleMs);
  });
  // 3 is tried once more on a fresh connection, then given up.
  std::string stored = name + " [COUNT]";
  EXPECT_EQ((std::vector<std::string>{CounterRow(2, stored), CounterRow(3, stored), CounterRow(3, stored),
                                      CounterRow(4, stored)}),
            Rows());
  EXPECT_EQ(0, counters.PendingRows());
  EXPECT_TRUE(AnyHolds(messages, "refused the counter row \"" + CounterRow(3, stored)));
}

// A row whose statement the link ends under, on the first try and on the
// retry over a fresh login, was never answered, let alone refused: it is
// kept for the next try.
TEST_F(Counters, ARowUnansweredOnBothTriesIsKept) {
  CuttingRelay relay(database->Port());
  AnalyticsDatabasePortSetting::Set(std::to_string(relay.Port()));
  CounterManager counters(&client);
  Update(counters, "A", 0);
  Update(counters, "A", 1);
  ASSERT_EQ(1u, Written(counters).size());  // the run's connection is open
  relay.CutStatements();
  std::vector<std::string> messages = LoggedDuring([&] {
    Update(counters, "A", 2);
    EXPECT_TRUE(counters.WaitUntilRowsSettled(kSettleMs));
  });
  EXPECT_EQ(1, counters.PendingRows());
  EXPECT_FALSE(AnyHolds(messages, "refused the counter row"));
}

// Rows beyond the most kept are dropped and said once; those kept wait.
TEST_F(Counters, AnOutageKeepsAtMostTheCapAndSaysOnceWhatIsDropped) {
  database->Stop();
  CounterManager counters(&client);
  std::string name = UniqueToken("door");
  Update(counters, name.c_str(), 0);
  std::vector<std::string> messages = LoggedDuring([&] {
    for (int value = 5000; value <= CounterRowWriter::kMaxPendingRows + 10000; value += 5000)
      Update(counters, name.c_str(), value);
  });
  EXPECT_EQ(CounterRowWriter::kMaxPendingRows, counters.PendingRows());
  std::vector<std::string> drops;
  for (const std::string& message : messages)
    if (message.find("dropped") != std::string::npos && message.find(name) != std::string::npos)
      drops.push_back(message);
  ASSERT_EQ(1u, drops.size());
  EXPECT_NE(std::string::npos, drops[0].find("20000 counter rows"));
}

// A second outage, which begins while the rows kept through the first still
// wait, drops what goes beyond the most kept as the first did, and says so
// again.
TEST_F(Counters, ASecondOutageSaysWhatItDropsAsTheFirstDid) {
  FakeClock clock;
  long long now = 1767322800;
  FakeClock::SetRealtime(now, 0);
  CounterManager counters(&client);
  std::string name = UniqueToken("door");
  Update(counters, name.c_str(), 0);
  int value = 0;
  auto outage = [&] {
    database->Stop();
    std::vector<std::string> messages = LoggedDuring([&] {
      for (int step = 0; step < 5; ++step) Update(counters, name.c_str(), value += 5000);
    });
    EXPECT_EQ(CounterRowWriter::kMaxPendingRows, counters.PendingRows());
    return Holding(Holding(messages, "dropped"), name).size();
  };
  EXPECT_EQ(1u, outage());
  database->Restart();
  FakeClock::SetRealtime(now + CounterRowWriter::kRetrySeconds, 0);
  Update(counters, name.c_str(), value);
  ASSERT_TRUE(WaitFor([&] { return counters.PendingRows() < CounterRowWriter::kMaxPendingRows - 10; }, 60000));
  EXPECT_EQ(1u, outage());
}

// A clock set back after a failure does not hold the rows up until it has
// caught up with the time of the failure.
TEST_F(Counters, AClockSetBackDoesNotHoldTheRetryUp) {
  FakeClock clock;
  FakeClock::SetRealtime(1767322800, 0);
  CounterManager counters(&client);
  Update(counters, "A", 0);
  database->Stop();
  Update(counters, "A", 1);
  ASSERT_TRUE(counters.WaitUntilRowsSettled(kSettleMs));
  ASSERT_EQ(1, counters.PendingRows());
  database->Restart();
  FakeClock::SetRealtime(1767322800 - 3600, 0);
  Update(counters, "A", 2);
  EXPECT_EQ((std::vector<std::string>{CounterRow(1, "A [COUNT]"), CounterRow(2, "A [COUNT]")}), Written(counters));
}

long long MillisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// While the database answers nothing, a step of a four-counter report does
// not wait for it; a server that was only slow, frozen for longer than a
// short statement time-out, then takes every row once, in order, and runs
// none that it was told to cancel.
TEST_F(Counters, AFrozenDatabaseHoldsNoStepAndASlowOneTakesEachRowOnce) {
  const std::vector<std::string> names = {"Main - In", "Main - Out", "Side - In", "Side - Out"};
  CounterManager counters(&client);
  for (int value : {0, 1})
    for (const std::string& name : names) Update(counters, name.c_str(), value);
  std::vector<std::string> expected = Written(counters);
  ASSERT_EQ(names.size(), expected.size());  // the run's connection is open
  {
    FrozenSqlServer frozen(*database);
    auto frozenAt = std::chrono::steady_clock::now();
    for (int value = 2; value <= 4; ++value) {
      auto stepStart = std::chrono::steady_clock::now();
      for (const std::string& name : names) Update(counters, name.c_str(), value);
      EXPECT_LT(MillisecondsSince(stepStart), 1000) << "the step to " << value;
      for (const std::string& name : names) expected.push_back(CounterRow(value, name + " [COUNT]"));
    }
    // The fault: the server stays frozen past the default statement time-out.
    std::this_thread::sleep_until(frozenAt + std::chrono::seconds(QuorlDatabase::kQueryTimeoutSeconds + 2));
  }
  EXPECT_EQ(expected, Written(counters));
  EXPECT_TRUE(AnalyticsStatements(*database, "cancelled").empty());
}

// A stop that lands while a step's rows are on their way, here in the login
// that a frozen server holds, does not drop them: the database answers
// within the stop's bound and takes them all.
TEST_F(Counters, AStopWhileAStepsRowsAreWrittenKeepsThemWhenTheDatabaseAnswers) {
  {
    CounterManager counters(&client);
    Update(counters, "A", 0);
    FrozenSqlServer frozen(*database);
    std::thread step([&] { Update(counters, "A", 7); });
    EXPECT_TRUE(WaitFor([&] { return !ConnectionsTo(database->Port()).empty(); }, 10000));
    client.StopEventListener();
    step.join();
  }
  std::vector<std::string> expected;
  for (int value = 1; value <= 7; ++value) expected.push_back(CounterRow(value, "A [COUNT]"));
  EXPECT_EQ(expected, Rows());
}

struct RunEnd {
  const char* what;
  bool frozen;     // else the database answers, a long backlog still waiting
  bool connected;  // else the rows wait for the run's first login
};

// The number a run's end gave of the rows it left; -1 without one.
long long RowsLeft(const std::vector<std::string>& messages) {
  for (const std::string& message : Holding(messages, " counter rows were not written")) {
    size_t at = message.find("QUORL ");
    if (at != std::string::npos) return atoll(message.c_str() + at + 6);
  }
  return -1;
}

// A run's rows: A's and B's steps from 0 up to the limit.
const size_t kRunRows = 2 * CounterManager::kMaxRowsPerUpdate;

class RunEnds : public Counters, public ::testing::WithParamInterface<RunEnd> {};

// The end of a run takes at most a few seconds whatever the database does,
// and says how many rows it leaves; those written are in order.
TEST_P(RunEnds, WithinFiveSecondsSayingWhatIsLeft) {
  auto counters = std::make_unique<CounterManager>(&client);
  Update(*counters, "A", 0);
  if (GetParam().connected) Update(*counters, "A", 1);
  ASSERT_TRUE(counters->WaitUntilRowsSettled(kSettleMs));
  Update(*counters, "B", 0);
  std::unique_ptr<FrozenSqlServer> frozen;
  if (GetParam().frozen) frozen = std::make_unique<FrozenSqlServer>(*database);
  for (const char* name : {"A", "B"}) Update(*counters, name, CounterManager::kMaxRowsPerUpdate);
  client.StopEventListener();
  auto stopped = std::chrono::steady_clock::now();
  std::vector<std::string> messages = LoggedDuring([&] { counters.reset(); });
  EXPECT_LT(MillisecondsSince(stopped), 5000);
  long long left = RowsLeft(messages);
  ASSERT_GT(left, 0);
  frozen.reset();
  std::vector<std::string> rows = Rows();
  // Every row is written or counted as left; only the one whose cancel came
  // as the server ran it may be both.
  EXPECT_GE(rows.size() + left, kRunRows);
  EXPECT_LE(rows.size() + left, kRunRows + 1);
  for (size_t i = 0; i < rows.size() && i < static_cast<size_t>(CounterManager::kMaxRowsPerUpdate); ++i)
    ASSERT_EQ(CounterRow(static_cast<int>(i) + 1, "A [COUNT]"), rows[i]);
}

INSTANTIATE_TEST_SUITE_P(Databases, RunEnds,
                         ::testing::Values(RunEnd{"FrozenInAStatement", true, true},
                                           RunEnd{"FrozenInTheLogin", true, false},
                                           RunEnd{"AnsweringWithABacklog", false, true}),
                         [](const ::testing::TestParamInfo<RunEnd>& info) { return info.param.what; });

// The run's connection must not pass into the programs the recorder starts:
// the socket of every connection that carried rows, the first and the one
// made after a restart, is close-on-exec.
TEST_F(Counters, NoConnectionForRowsIsInherited) {
  CounterManager counters(&client);
  Update(counters, "A", 1);
  for (int restarts = 0; restarts < 2; ++restarts) {
    if (restarts) database->Restart();
    Update(counters, "A", 2 + restarts);
    ASSERT_EQ(static_cast<size_t>(1 + restarts), Written(counters).size());
    std::map<int, bool> connections = ConnectionsTo(database->Port());
    ASSERT_EQ(1u, connections.size()) << "restarts " << restarts;
    EXPECT_TRUE(connections.begin()->second) << "restarts " << restarts;
  }
}

// Without rows, a display goes out only once 15 whole seconds have passed.
TEST_F(Counters, UnchangedCountersShowEveryFifteenSeconds) {
  FakeClock clock;
  FakeClock::SetRealtime(1767322800, 0);
  CounterManager counters(&client);
  FakeClock::SetRealtime(1767322814, 999000000);
  Update(counters, "A", 1);
  EXPECT_EQ(1u, CustomTexts().size());
  FakeClock::SetRealtime(1767322815, 0);
  Update(counters, "A", 1);
  EXPECT_EQ(2u, CustomTexts().size());
  Update(counters, "A", 1);
  EXPECT_EQ(2u, CustomTexts().size());
}

class WriterStarts : public Counters, public ::testing::WithParamInterface<Lacking> {};

// A run whose writer cannot start goes on (the device's thread gets no
// exception), says so once and keeps its rows, and its end would not wait
// for the writer; the next update once the writer can start writes them all.
// No null event reaches the writer.
TEST_P(WriterStarts, ARunGoesOnAndKeepsItsRowsUntilTheWriterStarts) {
  if (GetParam() == Lacking::kEvent) SKIP_IF_DESCRIPTORS_CANNOT_RUN_OUT();
  std::unique_ptr<CounterManager> counters;
  std::vector<std::string> rows;
  std::vector<std::string> logged = LoggedDuring([&] {
    {
      LackingForAWhile lacking(GetParam());
      EXPECT_NO_THROW(counters = std::make_unique<CounterManager>(&client));
      if (!counters) return;
      Update(*counters, "A", 0);
      Update(*counters, "A", 2);
      // Nothing writes the rows now: what the run's end waits for (its last
      // slice at most) holds at once.
      EXPECT_TRUE(counters->WaitUntilRowsSettled(kSettleMs));
    }
    EXPECT_EQ(2, counters->PendingRows());
    Update(*counters, "A", 3);
    rows = Written(*counters);
    counters.reset();
  });
  EXPECT_EQ((std::vector<std::string>{CounterRow(1, "A [COUNT]"), CounterRow(2, "A [COUNT]"),
                                      CounterRow(3, "A [COUNT]")}),
            rows);
  EXPECT_EQ(1u, Holding(logged, "counter row writer has no").size());
  EXPECT_FALSE(AnyHolds(logged, "bad handle"));
  EXPECT_FALSE(AnyHolds(logged, "Ignored Assert"));
}

INSTANTIATE_TEST_SUITE_P(Lacking, WriterStarts, ::testing::Values(Lacking::kThread, Lacking::kEvent));

}  // namespace
