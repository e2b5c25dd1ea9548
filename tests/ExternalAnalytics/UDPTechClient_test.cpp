#include "ExternalAnalytics/UDPTechClient.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AnalyticsDatabaseSetting.h"
#include "CommonL/FakeClockSeam.h"
#include "Common/Registry.h"
#include "CommonL/List.h"
#include "CommonL/SystemSeam.h"
#include "CommonL/Wait.h"
#include "ExternalAnalytics/CounterManager.h"
#include "ExternalAnalytics/VCAPacketJoiner.h"
#include "FakeHttpDevice.h"
#include "RecordedPauses.h"
#include "TestDeviceClient.h"
#include "peers/FakeRtspServer.h"
#include "peers/GstRtspServer.h"
#include "support/TestSupport.h"

using namespace quorl_test;

namespace {

const char kAnalyticsKey[] = "SOFTWARE\\DRX Tech\\ExternalAnalytics";
const char kUser[] = "admin";
const char kPassword[] = "s3cret";

// A camera of this process: its registry rows are its own, and its RTP ports
// (from 40990 + 10 x camera, or 49990 + 10 x camera in diagnostic mode)
// stay below 65536.
int OwnCamera() { return 1 + getpid() % 1500; }

template <class Value>
void WriteChannelValue(int camera, const char* name, Value value) {
  CString path;
  path.Format("SOFTWARE\\DRX Tech\\Quorl DVR\\Channel%d", camera);
  CRegistry registry;
  registry.ChangeNode(path, nullptr, 0, KEY_ALL_ACCESS);
  registry.WriteValue(name, value);
}

template <class Value>
void WriteAnalyticsValue(const char* name, Value value) {
  CRegistry registry;
  registry.ChangeNode(kAnalyticsKey, nullptr, 0, KEY_ALL_ACCESS);
  registry.WriteValue(name, value);
}

// The metadata log settings of one test, removed afterwards.
struct MetadataLogSettings {
  MetadataLogSettings() { Clear(); }
  ~MetadataLogSettings() { Clear(); }
  static void Clear() {
    CRegistry registry;
    registry.ChangeNode(kAnalyticsKey, nullptr, 0, KEY_ALL_ACCESS);
    registry.DeleteValue("UDPLogMeta");
    registry.DeleteValue("UDPMetaDir");
  }
  void On(bool on) { WriteAnalyticsValue("UDPLogMeta", DWORD(on ? 1 : 0)); }
  void Folder(const std::string& folder) { WriteAnalyticsValue("UDPMetaDir", folder.c_str()); }
};

// The wall clock the library reads, for one scope; the other clocks run on.
class WallClock {
 public:
  WallClock() : m_seam(Replacement()) {}
  static void Set(time_t now) { s_now = now; }
  // A local time of day.
  static time_t Local(int year, int month, int day, int hour, int minute, int second) {
    struct tm tm = {};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    return mktime(&tm);
  }

 private:
  static int Read(clockid_t clock, struct timespec* now) {
    if (clock != CLOCK_REALTIME) return clock_gettime(clock, now);
    *now = {s_now.load(), 0};
    return 0;
  }
  static SystemSeam Replacement() {
    SystemSeam seam = GetSystemSeam();
    seam.clockGetTime = Read;
    return seam;
  }
  inline static std::atomic<time_t> s_now{1600000000};
  ScopedSystemSeam m_seam;
};

// The metadata log's clocks: the wall clock at a chosen time, and a monotonic
// clock that stands still (ahead of the real one, whatever the process read
// before) until the test moves it on.
class LogClock {
 public:
  explicit LogClock(time_t wall) {
    struct timespec real;
    clock_gettime(CLOCK_MONOTONIC, &real);
    FakeClock::SetMonotonicMs(real.tv_sec * 1000ll + 1000000);
    Set(wall);
  }
  static void Set(time_t wall) { FakeClock::SetRealtime(wall, 0); }
  // Past the age after which a document reads the settings again.
  static void AgeSettings() { FakeClock::AdvanceMonotonicMs(UDPTechClient::kLogSettingsMaxAgeMs); }

 private:
  FakeClock m_clock;
};

// Short periods so no test waits for the real ones.
class TestUDPTechClient : public RecordedPauses<UDPTechClient> {
 public:
  TestUDPTechClient() {
    m_timing.watchdogIntervalMs = 20;
    m_timing.firstReconnectDelayMs = 50;
    m_timing.maxReconnectDelayMs = 200;
  }
  ~TestUDPTechClient() override {
    StopAndJoinEventListener();
    StopWatchdog();
    DropCounterManager();
  }
  Timing& Times() { return m_timing; }
  using UDPTechClient::AlarmRetryMs;
  using UDPTechClient::SessionStopEvent;
  using UDPTechClient::SessionWentIdle;
  using UDPTechClient::StartWatchdog;
  using UDPTechClient::StopWatchdog;
  // A counter manager outside a listener run.
  void UseCounterManager() {
    DropCounterManager();
    m_pCounterManager = new CounterManager(this);
  }
  void DropCounterManager() {
    delete m_pCounterManager;
    m_pCounterManager = nullptr;
  }
  // How often the metadata log's settings were read from the registry.
  int logSettingsReads = 0;

 protected:
  CString ReadMetadataLogFolder() override {
    ++logSettingsReads;
    return UDPTechClient::ReadMetadataLogFolder();
  }
};

bool Signalled(HANDLE event, int timeoutMs) { return WaitForSingleObject(event, timeoutMs) == WAIT_OBJECT_0; }

std::string Ok(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// ---- the client without a camera ----

TEST(UDPTech, DeviceTypesOneAndThreeDifferOnlyInTheirPrefix) {
  REQUIRE_TEST_NAMESPACE();
  UDPTechClient plain;
  UDPTechClientPm branded;
  EXPECT_STREQ("UDP", plain.GetDevicePrefix());
  EXPECT_STREQ("Pelmora KARVO-IP-A", branded.GetDevicePrefix());
  EXPECT_EQ(1, branded.HTTPAuthRequired());
  int camera = OwnCamera();
  WriteChannelValue(camera, "IPCameraAddress", "10.9.8.7");
  branded.QuorlCameraNumber(camera);
  EXPECT_STREQ("10.9.8.7", branded.GetDeviceIP());
  // The client's own setter keeps plain HTTP; the framework's stores the value.
  branded.UseHTTPS(1);
  EXPECT_EQ(0, branded.UseHTTPS());
  static_cast<AnalyticsClient&>(branded).UseHTTPS(1);
  EXPECT_EQ(1, branded.UseHTTPS());
}

TEST(Watchdog, ASessionIsIdleAfterMoreThanTheLimitInWholeSeconds) {
  CDateTime last(2024, 3, 2, 9, 41, 0, 500);
  const struct {
    long afterMs;
    bool idle;
  } cases[] = {{0, false}, {60000, false}, {60999, false}, {61000, true}, {3600000, true}, {-5000, false}};
  for (const auto& c : cases) EXPECT_EQ(c.idle, UDPTechClient::SessionIdle(last, last + c.afterMs, 60)) << c.afterMs;
}

TEST(Watchdog, SilenceEndsTheSessionAndLeavesTheListenerRunning) {
  WallClock clock;
  time_t start = WallClock::Local(2024, 3, 2, 9, 41, 0);
  WallClock::Set(start);
  TestUDPTechClient client;
  client.StartWatchdog();
  WallClock::Set(start + 60);
  EXPECT_FALSE(Signalled(client.SessionStopEvent(), 200));
  WallClock::Set(start + 61);
  EXPECT_TRUE(Signalled(client.SessionStopEvent(), 5000));
  EXPECT_TRUE(client.SessionWentIdle());
  EXPECT_EQ(0, client.IsEventListenerStopping());
  client.StopWatchdog();
}

TEST(Watchdog, AFrameKeepsTheSessionAlive) {
  WallClock clock;
  time_t start = WallClock::Local(2024, 3, 2, 9, 41, 0);
  WallClock::Set(start);
  TestUDPTechClient client;
  client.StartWatchdog();
  WallClock::Set(start + 50);
  unsigned char frame[] = "abc";
  UDPTechClient::RTSPCallback(&client, frame, 3, 0, 0, 0, 0);
  WallClock::Set(start + 110);
  EXPECT_FALSE(Signalled(client.SessionStopEvent(), 200));
  WallClock::Set(start + 112);
  EXPECT_TRUE(Signalled(client.SessionStopEvent(), 5000));
  client.StopWatchdog();
}

TEST(Watchdog, TheListenerStopReachesTheSessionAsAStop) {
  TestUDPTechClient client;
  client.Times().watchdogIntervalMs = 60000;
  client.StartWatchdog();
  client.StopEventListener();
  EXPECT_TRUE(Signalled(client.SessionStopEvent(), 5000));
  EXPECT_FALSE(client.SessionWentIdle());
  client.StopWatchdog();
}

// A session without a watchdog could not be stopped: none starts while no
// descriptor is free, and a client made meanwhile gets its session's stop
// event with its first watchdog.
TEST(Watchdog, StartsOnlyOnceItAndTheSessionCanBeStopped) {
  SKIP_IF_DESCRIPTORS_CANNOT_RUN_OUT();
  std::unique_ptr<TestUDPTechClient> client;
  {
    DescriptorsExhausted exhausted;
    client = std::make_unique<TestUDPTechClient>();
    EXPECT_FALSE(client->StartWatchdog());
  }
  ASSERT_TRUE(client->StartWatchdog());
  EXPECT_NE(nullptr, client->SessionStopEvent());
  client->StopWatchdog();
}

// ---- metadata log ----

std::string Gunzip(const std::string& path) {
  gzFile file = gzopen(path.c_str(), "rb");
  if (!file) return "<missing>";
  std::string text;
  char buffer[4096];
  int n;
  while ((n = gzread(file, buffer, sizeof(buffer))) > 0) text.append(buffer, n);
  gzclose(file);
  return text;
}

std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir))
      if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) names.push_back(entry->d_name);
    closedir(dir);
  }
  return names;
}

TEST(MetadataLog, OneFilePerMinuteInDayAndHourFoldersSwitchedThroughTheRegistry) {
  REQUIRE_TEST_NAMESPACE();
  MetadataLogSettings settings;
  TempDir root;
  settings.Folder(root.path());
  settings.On(true);
  LogClock clock(WallClock::Local(2024, 3, 2, 9, 41, 5));
  TestUDPTechClient client;
  client.QuorlCameraNumber(3);
  client.LogXML("<vca>1</vca>");
  const std::string hour = root.path() + "/20240302/09/";
  // The minute's file, still open, reads up to its last document.
  EXPECT_EQ("<vca>1</vca>", Gunzip(hour + "03_41.log.gz"));
  client.LogXML("<vca>2</vca>");
  LogClock::Set(WallClock::Local(2024, 3, 2, 9, 42, 0));
  client.LogXML("<vca>3</vca>");
  EXPECT_EQ("<vca>1</vca><vca>2</vca>", Gunzip(hour + "03_41.log.gz"));
  // Switched off while running: once the settings are read again, the open
  // file is closed and nothing more written.
  settings.On(false);
  LogClock::AgeSettings();
  client.LogXML("<vca>4</vca>");
  EXPECT_EQ("<vca>3</vca>", Gunzip(hour + "03_42.log.gz"));
  settings.On(true);
  LogClock::AgeSettings();
  client.LogXML("<vca>5</vca>");
  client.CloseLog();
  EXPECT_EQ("<vca>3</vca><vca>5</vca>", Gunzip(hour + "03_42.log.gz"));
}

TEST(MetadataLog, AFolderThatIsNotAbsoluteIsRefusedAndNothingIsWritten) {
  REQUIRE_TEST_NAMESPACE();
  MetadataLogSettings settings;
  settings.On(true);
  TempDir cwd;
  char saved[4096];
  ASSERT_NE(nullptr, getcwd(saved, sizeof(saved)));
  ASSERT_EQ(0, chdir(cwd.path().c_str()));
  const struct {
    const char* folder;  // nullptr: the value is missing
    const char* logged;
  } cases[] = {{nullptr, "c:\\udpmeta"}, {"relative/meta", "relative/meta"}, {"", "\"\""}};
  for (const auto& c : cases) {
    if (c.folder) settings.Folder(c.folder);
    else MetadataLogSettings::Clear(), settings.On(true);
    TestUDPTechClient client;
    client.QuorlCameraNumber(OwnCamera());
    std::string token = UniqueToken("doc");
    client.LogXML(("<vca>" + token + "</vca>").c_str());
    client.CloseLog();
    EXPECT_TRUE(WaitForJournalEntry([&](const JournalEntry& entry) {
      auto message = entry.find("MESSAGE");
      return message != entry.end() && message->second.find("UDPMetaDir") != std::string::npos &&
             message->second.find(c.logged) != std::string::npos;
    }, 2000)) << c.logged;
  }
  EXPECT_EQ(0, chdir(saved));
  EXPECT_EQ(std::vector<std::string>{}, Entries(cwd.path()));
}

// A document does not read the settings while they are younger than the
// age; a change is seen by the first document after it.
TEST(MetadataLog, TheSettingsAreReadOncePerAgeNotPerDocument) {
  REQUIRE_TEST_NAMESPACE();
  MetadataLogSettings settings;
  TempDir root;
  settings.Folder(root.path());
  LogClock clock(WallClock::Local(2024, 3, 2, 9, 41, 5));
  TestUDPTechClient client;
  client.QuorlCameraNumber(3);
  for (int i = 0; i < 20; ++i) client.LogXML("<vca>off</vca>");
  EXPECT_EQ(1, client.logSettingsReads);
  settings.On(true);
  FakeClock::AdvanceMonotonicMs(UDPTechClient::kLogSettingsMaxAgeMs - 1);
  client.LogXML("<vca>still off</vca>");
  FakeClock::AdvanceMonotonicMs(1);
  for (int i = 0; i < 20; ++i) client.LogXML("<vca>on</vca>");
  EXPECT_EQ(2, client.logSettingsReads);
  client.CloseLog();
  std::string logged;
  for (int i = 0; i < 20; ++i) logged += "<vca>on</vca>";
  EXPECT_EQ(logged, Gunzip(root.path() + "/20240302/09/03_41.log.gz"));
}

// ---- the camera's CGI lists and counter report ----

class UDPTechPages : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_TEST_NAMESPACE();
    WriteChannelValue(OwnCamera(), "IPCameraAddress", "127.0.0.1");
    client.QuorlCameraNumber(OwnCamera());
    client.Username(kUser);
    client.Password(kPassword);
  }
  void Camera(std::vector<DeviceReply> replies) {
    device = std::make_unique<FakeHttpDevice>(std::move(replies));
    client.HTTPPort(device->Port());
  }
  // The request line of each request the camera received.
  std::vector<std::string> RequestLines() {
    std::vector<std::string> lines;
    for (const std::string& request : device->Requests()) lines.push_back(request.substr(0, request.find("\r\n")));
    return lines;
  }

  TestUDPTechClient client;
  std::unique_ptr<FakeHttpDevice> device;
};

// The camera challenges the plain request; the credentials answer it on the same connection.
TEST_F(UDPTechPages, RuleNamesAreTheValuesOfTheListAppendedToTheText) {
  Camera({{"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"cam\"\r\nContent-Length: 0\r\n\r\n"},
          {Ok("VCA.Ch0.Rl0.Name=Line 1\r\nVCA.Ch0.Rl1.Name=Zone\r\n=not a name\r\nno value here\r\n")}});
  CString text = "Earlier\r\n";
  EXPECT_EQ(1, client.GetRules(text));
  EXPECT_EQ("Earlier\r\nLine 1\r\nZone", std::string(text));
  const std::string line = "GET /nvc-cgi/admin/vca.cgi?action=list&group=VCA.Ch0.Rl*.Name HTTP/1.1";
  EXPECT_EQ((std::vector<std::string>{line, line}), RequestLines());
  EXPECT_EQ(std::string::npos, device->Requests()[0].find("Authorization:"));
  EXPECT_NE(std::string::npos, device->Requests()[1].find("Authorization: Basic "));
}

TEST_F(UDPTechPages, ARefusedRuleListGivesNoNames) {
  Camera({{"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"}});
  CString text;
  EXPECT_EQ(0, client.GetRules(text));
  EXPECT_EQ("", std::string(text));
}

TEST_F(UDPTechPages, CounterNamesReplaceTheListAndKeepTheTextAfterTheFirstEquals) {
  Camera({{Ok("VCA.Ch0.Ct0.name=In\r\nVCA.Ch0.Ct1.name=Out=2\r\n")}, {Ok("")}});
  CStringList names(10);
  names.AddTail("stale");
  EXPECT_EQ(1, client.GetCounterNames(names));
  std::vector<std::string> got;
  for (POSITION pos = names.GetHeadPosition(); pos;) got.emplace_back(names.GetNext(pos));
  EXPECT_EQ((std::vector<std::string>{"In", "Out=2"}), got);
  EXPECT_EQ(0, client.GetCounterNames(names));
  EXPECT_TRUE(names.IsEmpty());
  EXPECT_EQ("GET /nvc-cgi/admin/vca.cgi?action=list&group=VCA.Ch0.Ct*.name HTTP/1.1", RequestLines()[0]);
}

// ---- counters from the report ----

std::string CounterRow(int camera, const std::string& time, int value, const std::string& name) {
  return "exec sp_insert_va_counter " + std::to_string(camera - 1) + ", 0, 12, '" + time + "', '" + time + "', " +
         std::to_string(value) + ", '" + name + " [COUNT]', 0";
}

class UDPTechCounters : public UDPTechPages {
 protected:
  void SetUp() override {
    UDPTechPages::SetUp();
    if (IsSkipped()) return;
    database = std::make_unique<SqlServerStandIn>();
    databasePort = std::make_unique<AnalyticsDatabasePortSetting>(database->Port());
    recorderPort = std::make_unique<RecorderPortSetting>(recorder.Port());
    client.CollectCounters(1);
  }
  std::vector<std::string> Rows() {
    std::vector<std::string> rows;
    for (const auto& sql : AnalyticsStatements(*database))
      if (sql.rfind("exec sp_insert_va_counter", 0) == 0) rows.push_back(sql);
    return rows;
  }

  FakeRecorder recorder;
  std::unique_ptr<RecorderPortSetting> recorderPort;
  std::unique_ptr<SqlServerStandIn> database;
  std::unique_ptr<AnalyticsDatabasePortSetting> databasePort;
};

struct ReportCase {
  const char* name;
  std::string csv;
  int result;
  std::vector<std::pair<std::string, int>> rows;  // (time, value) of counter In
};

class Reports : public UDPTechCounters, public ::testing::WithParamInterface<ReportCase> {};

TEST_P(Reports, FeedTheCounterManagerRowByRow) {
  client.UseCounterManager();
  EXPECT_EQ(GetParam().result, client.UpdateCountersFromCSV(GetParam().csv.c_str()));
  client.DropCounterManager();  // the end of the run writes the rows still on their way
  std::vector<std::string> expected;
  for (const auto& row : GetParam().rows) expected.push_back(CounterRow(OwnCamera(), row.first, row.second, "In"));
  EXPECT_EQ(expected, Rows());
}

const char kT1[] = "2024-03-02 09:41:00";
const char kT2[] = "2024-03-02 09:42:00";
const char kT3[] = "2024-03-02 09:43:00";

INSTANTIATE_TEST_SUITE_P(
    Csv, Reports,
    ::testing::Values(
        ReportCase{"TwoCounters",
                   std::string("Time,ch0:In,ch0:Out\n") + kT1 + ",5,7\n" + kT2 + ",8,7\n",
                   1,
                   {{kT2, 6}, {kT2, 7}, {kT2, 8}}},
        ReportCase{"CarriageReturns", std::string("Time,c:In\r\n") + kT1 + ",5\r\n" + kT2 + ",6\r\n", 1,
                   {{kT2, 6}}},
        ReportCase{"ACellFewerIsSkipped", std::string("Time,c:In\n") + kT1 + ",5\n" + kT2 + "\n" + kT3 + ",6\n", 1,
                   {{kT3, 6}}},
        ReportCase{"ATimeThatDoesNotParseIsSkipped",
                   std::string("Time,c:In\n") + kT1 + ",5\nyesterday,9\n" + kT3 + ",6\n", 1, {{kT3, 6}}},
        // A date the stored rows cannot carry: written, its time would be empty.
        ReportCase{"ATimeBeforeYear100IsSkipped",
                   std::string("Time,c:In\n") + kT1 + ",5\n0024-03-02 09:42:00,9\n" + kT3 + ",6\n", 1, {{kT3, 6}}},
        // 2^32 + 6 is no int; read as one it would wrap to 6.
        ReportCase{"AValueBeyondIntIsSkipped",
                   std::string("Time,c:In\n") + kT1 + ",5\n" + kT2 + ",4294967302\n" + kT3 + ",6\n", 1,
                   {{kT3, 6}}},
        // Read as 0 it would restart the counter and write every step up to 6.
        ReportCase{"AValueThatIsNoNumberIsSkipped",
                   std::string("Time,c:In\n") + kT1 + ",5\n" + kT2 + ",n/a\n" + kT3 + ",6\n", 1, {{kT3, 6}}},
        ReportCase{"HeaderOnly", "Time,c:In\n", 0, {}},
        ReportCase{"Empty", "", 0, {}}),
    [](const ::testing::TestParamInfo<ReportCase>& info) { return std::string(info.param.name); });

TEST_F(UDPTechCounters, RecoveryAsksForTheReportFromTheNewestStoredRow) {
  // A row of counter In, stored by an earlier run.
  CDateTime stored(2024, 3, 2, 9, 41, 0, 0);
  {
    TestDeviceClient earlier;
    earlier.QuorlCameraNumber(OwnCamera());
    CounterManager counters(&earlier);
    counters.UpdateCounter("In", 1, &stored);
    counters.UpdateCounter("In", 2, &stored);
  }
  size_t before = Rows().size();
  Camera({{Ok("VCA.Ch0.Ct0.name=Never stored\r\nVCA.Ch0.Ct1.name=In\r\n")},
          {Ok(std::string("Time,c:In\n2024-03-02 09:45:00,2\n2024-03-02 09:46:00,4\n"))}});
  WallClock clock;
  WallClock::Set(WallClock::Local(2024, 3, 2, 10, 0, 0));
  client.UseCounterManager();
  client.RecoverCounterData();
  EXPECT_EQ(0, client.GetIsRecoveringCounterData());
  std::vector<std::string> lines = RequestLines();
  ASSERT_EQ(2u, lines.size());
  EXPECT_EQ("GET /cgi-bin/operator/countreport.cgi?reportfmt=csv&from=2024/03/02%2009:41:00"
            "&to=2024/03/02%2011:00:00&counter=active&sampling=60&order=ascending&value=abs HTTP/1.1",
            lines[1]);
  client.DropCounterManager();
  std::vector<std::string> rows = Rows();
  rows.erase(rows.begin(), rows.begin() + static_cast<long>(before));
  EXPECT_EQ((std::vector<std::string>{CounterRow(OwnCamera(), "2024-03-02 09:46:00", 3, "In"),
                                      CounterRow(OwnCamera(), "2024-03-02 09:46:00", 4, "In")}),
            rows);
}

TEST_F(UDPTechCounters, RecoveryWithoutStoredRowsAsksForNoReport) {
  Camera({{Ok("VCA.Ch0.Ct0.name=Never stored\r\n")}, {Ok("Time,c:Never stored\n")}});
  client.UseCounterManager();
  client.RecoverCounterData();
  EXPECT_EQ(1u, device->Requests().size());
  client.DropCounterManager();
  EXPECT_TRUE(Rows().empty());
}

TEST_F(UDPTechCounters, RecoveryRunsOnlyWhenCountersAreCollectedOutsideDiagnosticMode) {
  for (int diagnostic : {0, 1}) {
    client.CollectCounters(diagnostic);
    client.DiagnosticMode(diagnostic);
    Camera({{Ok("VCA.Ch0.Ct0.name=In\r\n")}});
    client.UseCounterManager();
    client.RecoverCounterData();
    EXPECT_TRUE(device->Requests().empty()) << diagnostic;
  }
}

// ---- the listener over RTSP ----

using RtspRequest = FakeRtspServer::Request;

// A document's first RTP payload: the 32-byte header, then the text.
std::string Opening(const std::string& text) {
  std::string header(VCAPacketJoiner::kHeaderBytes, '\0');
  header[0] = 32;
  return header + text;
}

std::string Document(const std::string& inner) { return "<vca>" + inner + "</vca>"; }
std::string DoorEvent(const std::string& status) {
  return "<events><event><id>1</id><rule_name>Door</rule_name><status>" + status + "</status></event></events>";
}
std::string Count(int value) {
  return "<counts><count><name>In</name><val>" + std::to_string(value) + "</val></count></counts>";
}
const char kObject[] = "<objects><object><id>4</id><bb><x>100</x><y>200</y><w>50</w><h>40</h></bb></object></objects>";

const std::string kMetadataSdp =
    "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=test\r\nt=0 0\r\na=control:*\r\n"
    "m=metadata 0 RTP/AVP 107\r\na=rtpmap:107 X-HREF/90000\r\na=control:meta\r\n";

class UDPTechStream : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_TEST_NAMESPACE();
    recorderPort = std::make_unique<RecorderPortSetting>(recorder.Port());
    client.QuorlCameraNumber(OwnCamera());
    client.Username(kUser);
    client.Password(kPassword);
    client.AddRuleMapping(7, "Door", 0);
  }
  void TearDown() override {
    if (!IsSkipped()) Stop();
  }
  void PointAt(int port) {
    WriteChannelValue(OwnCamera(), "IPCameraAddress", "127.0.0.1");
    WriteChannelValue(OwnCamera(), "RtspPort", DWORD(port));
    WriteChannelValue(OwnCamera(), "IPCameraURL", "/stream");
  }
  // The camera answers PLAY on the connections that want with these RTP payloads
  // (consecutive sequence numbers from seq), then stays silent.
  void Script(std::function<bool(int connection)> plays, std::vector<std::string> payloads, unsigned short seq = 10,
              std::function<bool(int connection)> describes = [](int) { return true; }) {
    camera = std::make_unique<FakeRtspServer>([=](const RtspRequest& r) {
      if (r.method == "DESCRIBE" && !describes(r.connection)) return FakeRtspServer::Reply(r, 404, "Not Found");
      std::string answer = fake.Answer(r);
      if (r.method == "PLAY" && plays(r.connection)) {
        unsigned short n = seq;
        for (const std::string& payload : payloads)
          answer += FakeRtspServer::Interleaved(0, FakeRtspServer::RtpPacket(107, n++, 0, 1, payload));
      }
      return answer;
    });
    PointAt(camera->Port());
  }
  void Start() { ASSERT_EQ(TRUE, client.StartEventListener(0, nullptr)); }
  void Stop() { client.StopEventListener(); }
  bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 10000) {
    for (int waited = 0; waited < timeoutMs; waited += 10) {
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
  }
  std::vector<FakeRecorder::Request> RequestsOf(const std::string& operation) {
    std::vector<FakeRecorder::Request> found;
    for (const auto& request : recorder.Requests())
      if (request.Field("Operation") == operation) found.push_back(request);
    return found;
  }
  // Whether the alarms seen hold these, in this order (others may lie between).
  bool AlarmsInOrder(const std::vector<std::string>& wanted) {
    std::vector<std::string> seen = AlarmsSeen(recorder);
    size_t next = 0;
    for (const std::string& alarm : seen)
      if (next < wanted.size() && alarm == wanted[next]) ++next;
    return next == wanted.size();
  }

  FakeRecorder recorder;
  std::unique_ptr<RecorderPortSetting> recorderPort;
  FakeCamera fake{kMetadataSdp};
  std::unique_ptr<FakeRtspServer> camera;
  TestUDPTechClient client;
};

TEST_F(UDPTechStream, ASilentCameraEndsTheSessionLikeALostConnectionAndANewSessionFollows) {
  client.Times().idleLimitSeconds = 0;
  // The first session is refused, the second delivers one document and goes
  // silent, the later ones are refused again.
  Script([](int connection) { return connection == 2; }, {Opening(Document(DoorEvent("1")))}, 10,
         [](int connection) { return connection == 2; });
  Start();
  ASSERT_TRUE(WaitFor([&] { return AlarmsInOrder({"7,1,0", "7,0,0"}); })) << ::testing::PrintToString(AlarmsSeen(recorder));
  ASSERT_TRUE(camera->WaitForMethod("DESCRIBE", 3, 10000));
  EXPECT_EQ(0, client.IsEventListenerStopping());
  EXPECT_EQ(1, client.IsEventListenerRunning());
  EXPECT_EQ(1u, camera->RequestsOf("TEARDOWN").size());
  // A session that delivered starts the pauses over.
  ASSERT_TRUE(WaitFor([&] { return client.Pauses().size() >= 3; }));
  std::vector<unsigned> pauses = client.Pauses();
  EXPECT_EQ((std::vector<unsigned>{50, 50, 100}), std::vector<unsigned>(pauses.begin(), pauses.begin() + 3));
  // The overlay is cleared when the silent session ends.
  EXPECT_FALSE(RequestsOf("VideoMeta").empty());
}

// Seven metadata streams, but a camera owns ten client ports: five streams
// are set up, and the next camera's ports stay free.
TEST_F(UDPTechStream, ADescriptionOfMoreStreamsThanTheCamerasPortsSetsUpOnlyThoseThatFit) {
  for (int i = 1; i < 7; ++i)
    fake.sdp += "m=metadata 0 RTP/AVP 107\r\na=rtpmap:107 X-HREF/90000\r\na=control:meta" + std::to_string(i) + "\r\n";
  Script([](int) { return true; }, {Opening(Document(DoorEvent("1")))});
  Start();
  ASSERT_TRUE(WaitFor([&] { return AlarmsInOrder({"7,1,0"}); }));
  EXPECT_EQ(5u, camera->RequestsOf("SETUP").size());
}

// No minute of silence first: the closed connection ends the session as the
// watchdog would, the rule is cleared, and the next session follows the pause.
TEST_F(UDPTechStream, ACameraThatClosesTheConnectionEndsTheSessionAtOnce) {
  Script([](int) { return true; }, {Opening(Document(DoorEvent("1")))});
  Start();
  ASSERT_TRUE(WaitFor([&] { return AlarmsInOrder({"7,1,0"}); }));
  camera->CloseConnections();
  ASSERT_TRUE(WaitFor([&] { return AlarmsInOrder({"7,1,0", "7,0,0"}); }))
      << ::testing::PrintToString(AlarmsSeen(recorder));
  ASSERT_TRUE(camera->WaitForMethod("DESCRIBE", 2, 10000));
  EXPECT_FALSE(client.SessionWentIdle());
  ASSERT_FALSE(client.Pauses().empty());
  EXPECT_EQ(50u, client.Pauses()[0]);  // a session that delivered starts the pauses over
  EXPECT_EQ(0, client.IsEventListenerStopping());
}

TEST_F(UDPTechStream, ACameraThatCannotBeReachedIsAskedAgainAfterAGrowingPause) {
  PointAt(FakeRecorder::UnusedPort());
  Start();
  ASSERT_TRUE(WaitFor([&] { return client.Pauses().size() >= 4; }));
  std::vector<unsigned> pauses = client.Pauses();
  EXPECT_EQ((std::vector<unsigned>{50, 100, 200, 200}), std::vector<unsigned>(pauses.begin(), pauses.begin() + 4));
  EXPECT_EQ(1, client.IsEventListenerRunning());
  EXPECT_EQ(0, client.GetIsReceivingEvents());
}

// A camera that stays away is not cleared again on every failed attempt.
TEST_F(UDPTechStream, EachLostSessionClearsTheRecorderOnce) {
  // The first session is refused, the second delivers one document, the
  // later ones are refused again.
  Script([](int connection) { return connection == 2; }, {Opening(Document(DoorEvent("1")))}, 10,
         [](int connection) { return connection == 2; });
  client.Times().idleLimitSeconds = 0;
  Start();
  ASSERT_TRUE(camera->WaitForMethod("DESCRIBE", 4, 10000));
  size_t overlays = RequestsOf("VideoMeta").size();
  ASSERT_TRUE(camera->WaitForMethod("DESCRIBE", 6, 10000));
  Stop();
  // The run's first failure clears what an earlier run may have left; the
  // session that raised the door clears it when it ends; then nothing more.
  EXPECT_EQ((std::vector<std::string>{"7,0,0", "7,1,0", "7,0,0"}), AlarmsSeen(recorder));
  EXPECT_EQ(overlays, RequestsOf("VideoMeta").size());
}

// The recorder is going down as the session ends and misses the overlay
// clear: the clear reaches it once it answers again, though the camera stays
// away and sends nothing that would redraw the overlay.
TEST_F(UDPTechStream, AnOverlayClearTheRecorderMissedIsOfferedAgain) {
  client.AlarmRetryMs(20);
  // Only the first session delivers: a document with a box; later ones are refused.
  Script([](int connection) { return connection == 1; }, {Opening(Document(DoorEvent("1") + kObject))}, 10,
         [](int connection) { return connection == 1; });
  auto clears = [&](bool answered) {
    size_t found = 0;
    for (const auto& overlay : RequestsOf("VideoMeta"))
      found += overlay.Field("Left").empty() && overlay.answered == answered;
    return found;
  };
  Start();
  ASSERT_TRUE(WaitFor([&] {
    for (const auto& overlay : RequestsOf("VideoMeta"))
      if (!overlay.Field("Left").empty()) return true;
    return false;
  }));
  recorder.SetMode(FakeRecorder::Mode::CloseUnanswered);
  camera->CloseConnections();
  // Every attempt of the session's clear was dropped.
  ASSERT_TRUE(WaitFor([&] { return clears(false) >= 3; }));
  ASSERT_TRUE(camera->WaitForMethod("DESCRIBE", 2, 10000));
  recorder.SetMode(FakeRecorder::Mode::KeepConnection);
  EXPECT_TRUE(WaitFor([&] { return clears(true) == 1; }));
  EXPECT_TRUE(WaitFor([&] { return AlarmsInOrder({"7,1,0", "7,0,0"}); }));
}

// A challenge that changes with every answer is a refusal after a few
// resends: each session asks a bounded number of times, then the pauses grow.
TEST_F(UDPTechStream, ACameraWhoseChallengeNeverSettlesIsAskedAgainAfterAGrowingPause) {
  auto answers = std::make_shared<std::atomic<int>>(0);
  camera = std::make_unique<FakeRtspServer>([answers](const RtspRequest& r) {
    return FakeRtspServer::Reply(r, 401, "Unauthorized",
                                 "WWW-Authenticate: Digest realm=\"cam" + std::to_string(++*answers) +
                                     "\", nonce=\"n\"\r\n");
  });
  PointAt(camera->Port());
  Start();
  ASSERT_TRUE(WaitFor([&] { return client.Pauses().size() >= 3; }));
  std::vector<unsigned> pauses = client.Pauses();
  EXPECT_EQ((std::vector<unsigned>{50, 100, 200}), std::vector<unsigned>(pauses.begin(), pauses.begin() + 3));
  Stop();
  std::map<int, size_t> perSession;
  for (const RtspRequest& r : camera->RequestsOf("DESCRIBE")) ++perSession[r.connection];
  ASSERT_GE(perSession.size(), 3u);
  EXPECT_EQ(4u, perSession.begin()->second);
  // The last session may have been stopped before its last resend.
  for (const auto& [connection, describes] : perSession) EXPECT_LE(describes, 4u) << connection;
  EXPECT_EQ(0, client.GetIsReceivingEvents());
}

TEST_F(UDPTechStream, AMalformedDocumentIsLoggedAndTheSessionGoesOn) {
  Script([](int) { return true; },
         {Opening("<vca><events></vca>"), Opening(Document(DoorEvent("1")))});
  Start();
  ASSERT_TRUE(WaitFor([&] { return AlarmsInOrder({"7,1,0"}); }));
  EXPECT_TRUE(WaitForJournalEntry([](const JournalEntry& entry) {
    return entry.count("MESSAGE") && entry.at("MESSAGE").find("QUORL Ignored Assert") != std::string::npos &&
           entry.count("CODE_FUNC") && entry.at("CODE_FUNC") == "RTSPCallback" && entry.count("CODE_FILE") &&
           entry.at("CODE_FILE").find("UDPTechClient") != std::string::npos;
  }));
  EXPECT_EQ(1u, camera->RequestsOf("DESCRIBE").size());
}

TEST_F(UDPTechStream, InDiagnosticModeAlarmsGoOutButNoOverlayAndNoLog) {
  MetadataLogSettings settings;
  TempDir root;
  settings.Folder(root.path());
  settings.On(true);
  client.DiagnosticMode(1);
  // The host gets the events element's text.
  std::string events = DoorEvent("1");
  events.insert(events.find("<event>"), "raw");
  Script([](int) { return true; }, {Opening(Document(events + kObject))});
  Start();
  ASSERT_TRUE(WaitFor([&] { return AlarmsInOrder({"7,1,0"}); }));
  // Set once the document's events are queued.
  EXPECT_TRUE(WaitFor([&] { return std::string(client.GetNotificationData()) == "raw"; }, 2000));
  // The objects are replaced for the video player all the same.
  EXPECT_EQ(1, client.LockAnalyticsObjects()->GetSize());
  client.UnlockAnalyticsObjects();
  Stop();
  ASSERT_TRUE(camera->WaitForMethod("TEARDOWN", 1));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(RequestsOf("VideoMeta").empty());
  EXPECT_EQ(std::vector<std::string>{}, Entries(root.path()));
}

// The real server: documents split over RTP packets whose sequence numbers wrap.
class UDPTechGstStream : public UDPTechStream {
 protected:
  void SetUp() override {
    UDPTechStream::SetUp();
    if (IsSkipped()) return;
    if (!GstRtspServer::Available()) GTEST_SKIP() << "GStreamer's RTSP server is not installed";
  }
};

TEST_F(UDPTechGstStream, DocumentsBecomeAlarmsCountersAndOverlaysAndAHostStopSendsNoAlarmedZero) {
  SqlServerStandIn database;
  AnalyticsDatabasePortSetting databasePort(database.Port());
  client.CollectCounters(1);
  client.DisplayCountersInQuorl(1);
  GstRtspServer::Options options;
  options.video = options.audio = false;
  options.metaSeq = 0xFFFF;
  std::string first = Document(DoorEvent("1") + Count(1));
  options.metaPayloads = {Opening(first.substr(0, 30)), first.substr(30), Opening(Document(Count(2) + kObject))};
  GstRtspServer server(options);
  ASSERT_TRUE(server.Started());
  PointAt(server.Port());
  Start();
  ASSERT_TRUE(WaitFor([&] { return AlarmsInOrder({"7,1,0"}); }));
  ASSERT_TRUE(WaitFor([&] {
    for (const auto& text : RequestsOf("CustomText"))
      if (!text.rows.empty() && text.rows[0].count("Key") && text.rows[0].at("Key") == "In") return true;
    return false;
  }));
  ASSERT_TRUE(WaitFor([&] {
    for (const auto& overlay : RequestsOf("VideoMeta"))
      if (overlay.Field("Left") == "75" && overlay.Field("Bottom") == "220") return true;
    return false;
  }));
  EXPECT_EQ(1, client.GetIsReceivingEvents());
  client.StopEventListener();
  ASSERT_TRUE(server.WaitForLog("TEARDOWN", 1));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  size_t teardowns = 0;
  for (const std::string& line : server.Log()) teardowns += line.rfind("TEARDOWN", 0) == 0;
  EXPECT_EQ(1u, teardowns);
  for (const std::string& alarm : AlarmsSeen(recorder)) EXPECT_EQ("7,1,0", alarm);
  EXPECT_EQ(0, client.GetIsReceivingEvents());
}

// The server's process ends mid-session: the rule is cleared and the next
// attempt follows the first pause, long before the watchdog's minute.
TEST_F(UDPTechGstStream, AServerThatGoesAwayEndsTheSessionAtOnce) {
  GstRtspServer::Options options;
  options.video = options.audio = false;
  options.metaPayloads = {Opening(Document(DoorEvent("1")))};
  auto server = std::make_unique<GstRtspServer>(options);
  ASSERT_TRUE(server->Started());
  PointAt(server->Port());
  Start();
  // A generous bound: the server's first frames are slow on a loaded machine.
  ASSERT_TRUE(WaitFor([&] { return AlarmsInOrder({"7,1,0"}); }, 30000));
  server.reset();
  ASSERT_TRUE(WaitFor([&] { return AlarmsInOrder({"7,1,0", "7,0,0"}); }, 20000))
      << ::testing::PrintToString(AlarmsSeen(recorder));
  ASSERT_TRUE(WaitFor([&] { return !client.Pauses().empty(); }));
  EXPECT_EQ(50u, client.Pauses()[0]);
  EXPECT_FALSE(client.SessionWentIdle());
}

}  // namespace
