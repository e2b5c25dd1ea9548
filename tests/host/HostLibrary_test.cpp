// The library as the recorder uses it: loaded with dlopen, reached only through
// the exported names, driven against the fake devices, the fake recorder,
// memcached and the SQL Server stand-in, and unloaded again.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ExternalAnalytics/AnalyticsDatabaseSetting.h"
#include "Common/Registry.h"
#include "ExternalAnalytics/FakeHttpDevice.h"
#include "ExternalAnalytics/QUORLExternalAnalyticsClient.h"
#include "ExternalAnalytics/ScavengerFolderSetting.h"
#include "ExternalAnalytics/TestDeviceClient.h"
#include "ExternalAnalytics/VCAPacketJoiner.h"
#include "peers/FakeCproCamera.h"
#include "peers/FakeVideoIQCamera.h"
#include "host/FakeCounter.h"
#include "host/LoadedLibrary.h"
#include "peers/FakeRecorder.h"
#include "peers/GstRtspServer.h"
#include "support/HangGuard.h"
#include "support/LoopbackPeer.h"
#include "support/TestSupport.h"
#include "tools/AnalyticsLibrary.h"

using namespace quorl_test;

namespace {

// The built library, loaded as the host loads it.
class Library : public AnalyticsLibrary {
 public:
  Library() : AnalyticsLibrary(QUORL_LIBRARY_PATH) {}
};

// A client of the loaded library, deleted (its threads stopped and joined)
// at the latest when it goes out of scope: a test that ends early at a failed
// assertion must not unload the library under the client's threads.
class HostClient {
 public:
  explicit HostClient(Library& library) : m_library(library), m_client(library.CExternalAnalyticsClient__new()) {}
  ~HostClient() { Delete(); }
  HostClient(const HostClient&) = delete;
  HostClient& operator=(const HostClient&) = delete;

  operator void*() const { return m_client; }
  void Delete() {
    if (m_client) m_library.CExternalAnalyticsClient__delete(m_client);
    m_client = nullptr;
  }

 private:
  Library& m_library;
  void* m_client;
};

int Count(const std::vector<std::string>& statements, const std::string& prefix) {
  int count = 0;
  for (const auto& sql : statements) count += sql.rfind(prefix, 0) == 0;
  return count;
}

std::string Take(char* text) {
  std::string copy = text ? text : "(null)";
  free(text);
  return copy;
}

class HostLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_TEST_NAMESPACE();
    std::thread([] {}).join();  // sanitizers start a helper thread with the first thread
    threadsBefore = ThreadCount();
  }
  int threadsBefore = 0;
};

TEST_F(HostLibrary, ExportsAreReachedOnlyThroughTheLoadedLibrary) {
  EXPECT_EQ(nullptr, dlsym(RTLD_DEFAULT, "CExternalAnalyticsClient__new"));
  Library library;
  ASSERT_TRUE(library.Usable()) << library.Error();
  // No thread runs before the host calls in.
  EXPECT_EQ(threadsBefore, ThreadCount());
  HostClient client(library);
  EXPECT_EQ(0, library.CExternalAnalyticsClient__get_HTTPPort(client));
  library.CExternalAnalyticsClient__Initialize(client, 2);
  EXPECT_EQ(80, library.CExternalAnalyticsClient__get_HTTPPort(client));
  EXPECT_EQ(0, library.CExternalAnalyticsClient__get_HTTPPort(nullptr));
  client.Delete();
  EXPECT_EQ(0, library.Close());
}

// A CrossPoint client of the loaded library, its counter and the recorder.
class CrossPointHost : public HostLibrary {
 protected:
  void SetUp() override {
    HostLibrary::SetUp();
    if (IsSkipped()) return;
    recorderPort = std::make_unique<RecorderPortSetting>(recorder.Port());
    ASSERT_TRUE(library.Usable()) << library.Error();
  }
  // Makes the client one of the counter.
  void ForTheCounter(void* client) {
    library.CExternalAnalyticsClient__Initialize(client, 2);
    library.CExternalAnalyticsClient__put_DataURL(client, const_cast<char*>("http://127.0.0.1/data/visitors.xml"));
    library.CExternalAnalyticsClient__put_HTTPPort(client, counter.Port());
  }

  FakeRecorder recorder;
  std::unique_ptr<RecorderPortSetting> recorderPort;  // set inside the test namespace only
  FakeCounter counter{CounterReport};
  Library library;
};

// The main job of a CrossPoint counter: rules for the host, alarm rows and
// counter rows in the analytics database, counter texts for the recorder's
// display; a stop ends the run, deletion leaves no thread, unloading is safe.
TEST_F(CrossPointHost, CounterRunEndToEnd) {
  SqlServerStandIn database;
  AnalyticsDatabasePortSetting databasePort(database.Port());
  HostClient client(library);
  ForTheCounter(client);
  library.CExternalAnalyticsClient__put_QuorlCameraNumber(client, 3);
  library.CExternalAnalyticsClient__put_CollectCounters(client, 1);
  library.CExternalAnalyticsClient__put_DisplayCountersInQuorl(client, 1);
  library.CExternalAnalyticsClient__AddRuleMapping(client, 7, const_cast<char*>("Main"), 0);
  char* rules = nullptr;
  EXPECT_EQ(1, library.CExternalAnalyticsClient__GetRules(client, &rules));
  EXPECT_EQ("Main", Take(rules));

  library.CExternalAnalyticsClient__StartEventListener(client, 0, 0);
  EXPECT_EQ(1, library.CExternalAnalyticsClient__IsEventListenerRunning(client));
  // The second poll, ten seconds after the first, writes the counter steps.
  EXPECT_TRUE(WaitForSeconds([&] { return Count(AnalyticsStatements(database), "exec sp_insert_va_counter") > 0; }, 30));
  EXPECT_EQ(1, library.CExternalAnalyticsClient__IsReceivingEvents(client));
  library.CExternalAnalyticsClient__StopEventListener(client);
  client.Delete();
  EXPECT_TRUE(WorkerCountBecomes(0));
  EXPECT_EQ(0, library.Close());

  auto statements = AnalyticsStatements(database);
  EXPECT_EQ(1, Count(statements, "exec sp_insert_va_alarms 2, 7, 12, '" + LocalDate("%Y-%m-%d") + " 10:00:00'"));
  auto requests = recorder.Requests();
  ASSERT_GE(requests.size(), 3u);
  EXPECT_EQ("1", requests.front().Field("ClearAll"));  // the run starts with a clear display
  EXPECT_EQ("1", requests.back().Field("ClearAll"));   // and ends with one
  bool shown = false;
  for (const auto& request : requests)
    for (const auto& row : request.rows) shown |= row.count("Value") && row.at("Value") == "Main - In (12)";
  EXPECT_TRUE(shown);

  // Alarms of a CrossPoint counter are rows, never alarm requests.
  EXPECT_TRUE(AlarmsSeen(recorder).empty());
}

TEST_F(CrossPointHost, DiagnosticClientHandsTheRawReportToTheHost) {
  HostClient client(library);
  ForTheCounter(client);
  library.CExternalAnalyticsClient__put_DiagnosticMode(client, 1);
  library.CExternalAnalyticsClient__StartEventListener(client, 0, 0);
  std::string data;
  WaitForSeconds([&] { return !(data = Take(library.CExternalAnalyticsClient__GetNotificationData(client))).empty(); }, 5);
  EXPECT_EQ(CounterReport(0), data);
  client.Delete();
  EXPECT_TRUE(WorkerCountBecomes(0));
  EXPECT_EQ(0, library.Close());
}

TEST_F(HostLibrary, ScavengerRemovesOldDaysAndLeavesNoThread) {
  TempDir dir;
  for (int daysAgo : {0, 7, 8}) {
    std::string day = dir.File(LocalDate("%Y%m%d", daysAgo));
    ASSERT_EQ(0, mkdir(day.c_str(), 0700));
    WriteFile(day + "/meta.gz", "x");
  }
  ScavengerFolderSetting setting(dir.path());
  Library library;
  ASSERT_TRUE(library.Usable()) << library.Error();
  void* scavenger = library.CScavenger__new();
  library.CScavenger__Start(scavenger);
  struct stat info;
  std::string old = dir.File(LocalDate("%Y%m%d", 8));
  EXPECT_TRUE(WaitForSeconds([&] { return stat(old.c_str(), &info) != 0; }, 5));
  library.CScavenger__Stop(scavenger);
  library.CScavenger__delete(scavenger);
  EXPECT_EQ(0, stat(dir.File(LocalDate("%Y%m%d", 7)).c_str(), &info));
  EXPECT_TRUE(WorkerCountBecomes(0));  // the removal job's thread ends too
  EXPECT_EQ(0, library.Close());
}

// A handle the host never deleted: kept reachable, as the host would keep it.
// volatile: the store must stay although nothing reads it back.
void* volatile g_undeletedScavenger;

// An old day of many files whose removal still runs when the host stops the
// scavenger and unloads the library at once: deleting the scavenger ends its
// removal; a removal still running at the unload (here of a scavenger left
// undeleted) goes on to its end and keeps the library loaded until then, so
// no thread is left in the unmapped library's code.
class ScavengerUnload : public HostLibrary, public ::testing::WithParamInterface<bool> {};

TEST_P(ScavengerUnload, NoRemovalOutlivesTheLibrary) {
  const bool deleteFirst = GetParam();
  TempDir dir;
  std::string old = dir.File(LocalDate("%Y%m%d", 30));
  ASSERT_EQ(0, mkdir(old.c_str(), 0700));
  const int kFiles = 50000;
  for (int i = 0; i < kFiles; ++i)
    ASSERT_EQ(0, close(open((old + "/" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600)));
  ScavengerFolderSetting setting(dir.path());
  Library library;
  ASSERT_TRUE(library.Usable()) << library.Error();
  void* scavenger = library.CScavenger__new();
  library.CScavenger__Start(scavenger);
  ASSERT_TRUE(WaitForSeconds([&] { return quorl_test::CountEntries(old) < kFiles; }, 30));
  library.CScavenger__Stop(scavenger);
  auto nothingRemovesAnyMore = [&] {
    int left = quorl_test::CountEntries(old);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return left == quorl_test::CountEntries(old);
  };
  if (deleteFirst) {
    library.CScavenger__delete(scavenger);
    EXPECT_TRUE(nothingRemovesAnyMore());
  } else {
    g_undeletedScavenger = scavenger;
  }
  EXPECT_EQ(0, library.Close());
  if (deleteFirst) {
    EXPECT_TRUE(nothingRemovesAnyMore());
  } else {
    struct stat info;
    EXPECT_TRUE(WaitForSeconds([&] { return stat(old.c_str(), &info) != 0; }, 60)) << "the removal did not end";
  }
  EXPECT_TRUE(WaitForSeconds([] { return !IsLoaded(QUORL_LIBRARY_PATH); }, 10)) << "the library stayed loaded";
  EXPECT_TRUE(WorkerCountBecomes(0));
}

INSTANTIATE_TEST_SUITE_P(DeletedOrNot, ScavengerUnload, ::testing::Bool());

// A camera channel of this process with the recorder's stand-in: the host
// cases of each device kind start from it.
class CameraHost : public HostLibrary {
 protected:
  explicit CameraHost(int channelNumber) : channel(channelNumber) {}
  void SetUp() override {
    HostLibrary::SetUp();
    if (IsSkipped()) return;
    recorderPort = std::make_unique<RecorderPortSetting>(recorder.Port());
    ASSERT_TRUE(library.Usable()) << library.Error();
  }
  void WriteChannel(const char* name, const char* text, DWORD number = 0) {
    CString key;
    key.Format("SOFTWARE\\DRX Tech\\Quorl DVR\\Channel%d", channel);
    CRegistry registry;
    registry.ChangeNode(key, nullptr, 0, KEY_ALL_ACCESS);
    if (text)
      registry.WriteValue(name, text);
    else
      registry.WriteValue(name, number);
  }

  int channel;
  FakeRecorder recorder;
  std::unique_ptr<RecorderPortSetting> recorderPort;  // set inside the test namespace only
  Library library;
};

// A camera that answers every request one byte at a time, each in good time
// for the read but far too slowly overall: GetRules, however many requests it
// makes (VideoIQ two, Cpro three), returns near one deadline and fails, and
// the host's next call on the handle, which waited for it, goes on (types:
// VideoIQ, UDP Technology, CrossPoint, Cpro).
class SlowDeviceHost : public CameraHost, public ::testing::WithParamInterface<int> {
 protected:
  SlowDeviceHost() : CameraHost(500000 + int(getpid() % 100000) * 10) {}
};

TEST_P(SlowDeviceHost, GetRulesEndsAtTheRequestDeadline) {
  const int kDeadlineSeconds = 3;
  RequestDeadlineSetting deadline(kDeadlineSeconds);
  WriteChannel("IPCameraAddress", "127.0.0.1");
  std::string body(200, ' ');
  DeviceReply slow{"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body, true, 1000};
  FakeHttpDevice device({slow, slow, slow});
  void* client = library.CExternalAnalyticsClient__new();
  library.CExternalAnalyticsClient__Initialize(client, GetParam());
  library.CExternalAnalyticsClient__put_QuorlCameraNumber(client, channel);
  library.CExternalAnalyticsClient__put_HTTPPort(client, device.Port());
  library.CExternalAnalyticsClient__put_DataURL(client, const_cast<char*>("http://127.0.0.1/data/visitors.xml"));
  std::atomic<int> result{-1};
  std::atomic<long long> rulesMs{0};
  std::string rules;
  std::thread host([&] {
    char* text = nullptr;
    long long start = NowMs();
    result = library.CExternalAnalyticsClient__GetRules(client, &text);
    rulesMs = NowMs() - start;
    rules = Take(text);
  });
  WaitForSeconds([&] { return device.Connections() > 0; }, 5);
  long long waitedMs = 0;
  {
    HangGuard guard(std::chrono::seconds(30), "a host call behind a trickling camera's request");
    long long start = NowMs();
    EXPECT_EQ(0, library.CExternalAnalyticsClient__IsEventListenerRunning(client));
    waitedMs = NowMs() - start;
    host.join();
  }
  EXPECT_EQ(0, result);
  EXPECT_EQ("", rules);
  // One deadline for the whole call, not one per request.
  EXPECT_LT(rulesMs, kDeadlineSeconds * 1500);
  EXPECT_LT(waitedMs, kDeadlineSeconds * 1500);
  library.CExternalAnalyticsClient__delete(client);
  EXPECT_EQ(0, library.Close());
}

INSTANTIATE_TEST_SUITE_P(Types, SlowDeviceHost, ::testing::Values(0, 1, 2, 6));

// ------------------------------------------------------------------- Cpro

std::string CproEvent(const char* status) {
  return std::string("<?xml version=\"1.0\"?><vca><events><event><id>3</id><rule_name>Door</rule_name><status>") +
         status + "</status></event></events></vca>";
}

// The main job of a Cpro camera (types 6 and 7): its event stream raises and
// clears the mapped rule's alarm; after a stop request nothing more is sent,
// not even the clearing alarm of the rule still active.
class CproHost : public CameraHost, public ::testing::WithParamInterface<int> {
 protected:
  CproHost() : CameraHost(300000 + int(getpid() % 100000) * 10) {}
  void SetUp() override {
    CameraHost::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    camera = std::make_unique<FakeCproCamera>("admin", "s3cret");
    WriteChannel("IPCameraAddress", "127.0.0.1");
  }
  bool WaitForAlarms(size_t n) {
    return WaitForSeconds([&] { return AlarmsSeen(recorder).size() >= n; }, 5);
  }

  // A client of this test's type for the camera on that port, its door rule
  // mapped, and its listener started.
  void StartClient(void* client, int port) {
    library.CExternalAnalyticsClient__Initialize(client, GetParam());
    library.CExternalAnalyticsClient__put_QuorlCameraNumber(client, channel);
    library.CExternalAnalyticsClient__put_HTTPPort(client, port);
    library.CExternalAnalyticsClient__put_Username(client, const_cast<char*>("admin"));
    library.CExternalAnalyticsClient__put_Password(client, const_cast<char*>("s3cret"));
    library.CExternalAnalyticsClient__AddRuleMapping(client, 7, const_cast<char*>("Door"), 1);
    library.CExternalAnalyticsClient__StartEventListener(client, 0, 0);
  }

  std::unique_ptr<FakeCproCamera> camera;
};

TEST_P(CproHost, StreamRaisesAndClearsAlarmsAndAStopSendsNoClearing) {
  HostClient client(library);
  StartClient(client, camera->Port());
  ASSERT_TRUE(camera->WaitForStreams(1));
  camera->Push(CproEvent("1"));
  ASSERT_TRUE(WaitForAlarms(1));
  EXPECT_TRUE(WaitForSeconds([&] { return library.CExternalAnalyticsClient__IsReceivingEvents(client) == 1; }, 5));
  camera->Push(CproEvent("3"));
  ASSERT_TRUE(WaitForAlarms(2));
  camera->Push(CproEvent("1"));
  ASSERT_TRUE(WaitForAlarms(3));
  library.CExternalAnalyticsClient__StopEventListener(client);
  client.Delete();
  EXPECT_TRUE(WorkerCountBecomes(0));
  EXPECT_EQ(0, library.Close());
  EXPECT_EQ((std::vector<std::string>{"7,1,1", "7,0,1", "7,1,1"}), AlarmsSeen(recorder));
}

// Clients made and started while the host has no descriptor left cannot
// start their listener; stopping and deleting them never waits on a thread
// that cannot be told to stop, and once descriptors are free again a new
// start works: every client raises its camera's alarm.
TEST_P(CproHost, ClientsMadeWithoutDescriptorsWorkOnceDescriptorsAreFree) {
  SKIP_IF_DESCRIPTORS_CANNOT_RUN_OUT();
  HangGuard guard(std::chrono::seconds(60), "clients made without descriptors");
  std::vector<std::unique_ptr<FakeCproCamera>> cameras;
  for (int i = 0; i < 4; ++i) cameras.push_back(std::make_unique<FakeCproCamera>("admin", "s3cret"));
  std::vector<void*> clients;
  {
    DescriptorsExhausted exhausted;
    for (const auto& each : cameras) {
      void* client = library.CExternalAnalyticsClient__new();
      StartClient(client, each->Port());
      EXPECT_EQ(0, library.CExternalAnalyticsClient__IsEventListenerRunning(client));
      clients.push_back(client);
    }
  }
  for (void* client : clients) library.CExternalAnalyticsClient__StartEventListener(client, 0, 0);
  for (const auto& each : cameras) {
    ASSERT_TRUE(each->WaitForStreams(1));
    each->Push(CproEvent("1"));
  }
  EXPECT_TRUE(WaitForAlarms(cameras.size()));
  for (void* client : clients) {
    library.CExternalAnalyticsClient__StopEventListener(client);
    library.CExternalAnalyticsClient__delete(client);
  }
  EXPECT_TRUE(WorkerCountBecomes(0));
  EXPECT_EQ(0, library.Close());
}

INSTANTIATE_TEST_SUITE_P(Types, CproHost, ::testing::Values(6, 7));

// ---------------------------------------------------------------- VideoIQ

// The main job of a VideoIQ camera (type 0): incidents of its notification
// stream raise and clear the mapped rule's alarm; a stop sends no clearing.
class VideoIQHost : public CameraHost {
 protected:
  VideoIQHost() : CameraHost(300001 + int(getpid() % 100000) * 10) {}
  void SetUp() override {
    CameraHost::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    camera = std::make_unique<FakeVideoIQCamera>(FakeVideoIQCamera::Options{});
    WriteChannel("IPCameraAddress", "127.0.0.1");
  }
  static std::string Incident(const char* id, const char* timeLine) {
    return NotificationBlock({std::string("incidentId=") + id, "ruleName=Gate", timeLine, "endIncident"});
  }

  std::unique_ptr<FakeVideoIQCamera> camera;
};

TEST_F(VideoIQHost, NotificationsRaiseAndClearAlarmsAndAStopSendsNoClearing) {
  HostClient client(library);
  library.CExternalAnalyticsClient__Initialize(client, 0);
  library.CExternalAnalyticsClient__put_QuorlCameraNumber(client, channel);
  library.CExternalAnalyticsClient__put_HTTPPort(client, camera->Port());
  library.CExternalAnalyticsClient__put_Username(client, const_cast<char*>("admin"));
  library.CExternalAnalyticsClient__put_Password(client, const_cast<char*>("secret"));
  library.CExternalAnalyticsClient__AddRuleMapping(client, 4, const_cast<char*>("Gate"), 0);
  library.CExternalAnalyticsClient__StartEventListener(client, 0, 0);
  ASSERT_TRUE(camera->WaitForStream(1));
  auto alarms = [&](size_t n) { return WaitForSeconds([&] { return AlarmsSeen(recorder).size() >= n; }, 5); };
  ASSERT_TRUE(camera->Push(Incident("11", "startTime=2026-12-13T00:00:00Z")));
  ASSERT_TRUE(alarms(1));
  ASSERT_TRUE(camera->Push(Incident("11", "endTime=2026-12-13T00:01:00Z")));
  ASSERT_TRUE(alarms(2));
  ASSERT_TRUE(camera->Push(Incident("12", "startTime=2026-12-13T00:02:00Z")));
  ASSERT_TRUE(alarms(3));
  library.CExternalAnalyticsClient__StopEventListener(client);
  client.Delete();
  EXPECT_TRUE(WorkerCountBecomes(0));
  EXPECT_EQ(0, library.Close());
  EXPECT_EQ((std::vector<std::string>{"4,1,0", "4,0,0", "4,1,0"}), AlarmsSeen(recorder));
}

// --------------------------------------------------------- UDP Technology

// One metadata packet: the camera's packet header, then a VCA document.
std::string MetadataPacket(const std::string& inner) {
  std::string header(VCAPacketJoiner::kHeaderBytes, '\0');
  header[0] = 32;
  return header + "<vca>" + inner + "</vca>";
}

// The main job of a UDP Technology camera (types 1 and 3): the RTSP metadata
// stream's documents raise the mapped rule's alarm and draw its objects; a
// stop ends the session and sends no clearing alarm.
class UDPTechHost : public CameraHost, public ::testing::WithParamInterface<int> {
 protected:
  UDPTechHost() : CameraHost(1501 + int(getpid() % 1500)) {}
  void SetUp() override {
    CameraHost::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!GstRtspServer::Available()) GTEST_SKIP() << "GStreamer's RTSP server is not installed";
  }
  bool Overlaid() {
    for (const auto& request : recorder.Requests())
      if (request.Field("Operation") == "VideoMeta" && !request.Field("Left").empty()) return true;
    return false;
  }
};

TEST_P(UDPTechHost, MetadataRaisesAlarmsAndOverlaysAndAStopSendsNoClearing) {
  GstRtspServer::Options options;
  options.video = options.audio = false;
  options.metaPayloads = {MetadataPacket(
      "<events><event><id>1</id><rule_name>Door</rule_name><status>1</status></event></events>"
      "<objects><object><id>4</id><bb><x>100</x><y>200</y><w>50</w><h>40</h></bb></object></objects>")};
  GstRtspServer server(options);
  ASSERT_TRUE(server.Started());
  WriteChannel("IPCameraAddress", "127.0.0.1");
  WriteChannel("RtspPort", nullptr, DWORD(server.Port()));
  WriteChannel("IPCameraURL", "/stream");
  HostClient client(library);
  library.CExternalAnalyticsClient__Initialize(client, GetParam());
  library.CExternalAnalyticsClient__put_QuorlCameraNumber(client, channel);
  library.CExternalAnalyticsClient__AddRuleMapping(client, 7, const_cast<char*>("Door"), 0);
  library.CExternalAnalyticsClient__StartEventListener(client, 0, 0);
  EXPECT_TRUE(WaitForSeconds([&] { return !AlarmsSeen(recorder).empty(); }, 10));
  EXPECT_TRUE(WaitForSeconds([&] { return Overlaid(); }, 10));
  EXPECT_EQ(1, library.CExternalAnalyticsClient__IsReceivingEvents(client));
  library.CExternalAnalyticsClient__StopEventListener(client);
  client.Delete();
  EXPECT_TRUE(WorkerCountBecomes(0));
  EXPECT_EQ(0, library.Close());
  for (const std::string& alarm : AlarmsSeen(recorder)) EXPECT_EQ("7,1,0", alarm);
}

INSTANTIATE_TEST_SUITE_P(Types, UDPTechHost, ::testing::Values(1, 3));

}  // namespace
