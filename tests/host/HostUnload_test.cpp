// A host that unloads the library, or exits, while a thread of the library
// still waits for the analytics database: a login given up on, or a counter
// writer left in its statement, the server frozen (it keeps the connection
// and answers nothing) or trickling (one byte every 1.5 s, each in good time
// for a read); or while a removal of the scavenger waits in one call of a
// file system that does not answer. Neither the unload nor the exit waits for
// such a thread: the library stays mapped until the thread has ended, then
// goes, and the process lives on. The host is this program started again,
// loading the library as the recorder does; the test drives the database, the
// relay, the counter and the file system.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ExternalAnalytics/AnalyticsDatabaseSetting.h"
#include "ExternalAnalytics/ScavengerFolderSetting.h"
#include "ExternalAnalytics/TestDeviceClient.h"
#include "host/FakeCounter.h"
#include "host/LoadedLibrary.h"
#include "peers/FakeRecorder.h"
#include "peers/SqlServerStandIn.h"
#include "peers/TrickleRelay.h"
#include "support/HeldFolder.h"
#include "support/LoopbackPeer.h"
#include "support/Polling.h"
#include "support/TestSupport.h"
#include "tools/AnalyticsLibrary.h"

using namespace quorl_test;

namespace {

void Report(int fd, long long value) {
  if (write(fd, &value, sizeof value) != sizeof value) _exit(5);
}

int g_reports = -1;
bool g_slowExit = false;

int ThreadsOfThisProcess() {
  int threads = 0;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(tasks)) threads += entry->d_name[0] != '.';
    closedir(tasks);
  }
  return threads;
}

// The host's own exit handler, registered before it loads the library, as a
// recorder that flushes its recordings at exit: it runs after the library's
// static objects have been destroyed, says so, and takes its time, until the
// library's thread that the test lets go meanwhile has ended (30 s at most).
void SlowExitHandler() {
  if (!g_slowExit) return;
  Report(g_reports, 1);
  for (int i = 0; i < 300 && ThreadsOfThisProcess() > 1; ++i) usleep(100 * 1000);
}

// The end of the host, as its command says: it exits without unloading the
// library ('x'), or does so with its slow exit handler ('w'), or unloads it
// ('u'), reports how long that took, then when the library is gone, and lives
// on a while after.
[[noreturn]] void EndHost(AnalyticsLibrary* library, char command, int reports) {
  if (command == 'x' || command == 'w') {
    g_slowExit = command == 'w';
    Report(reports, 0);
    exit(0);
  }
  long long start = NowMs();
  library->Close();
  Report(reports, NowMs() - start);
  while (IsLoaded(QUORL_LIBRARY_PATH)) usleep(100 * 1000);
  Report(reports, 0);
  sleep(2);  // past the library's unload by the thread that held it
  _exit(0);
}

AnalyticsLibrary* LoadLibrary() {
  auto* library = new AnalyticsLibrary(QUORL_LIBRARY_PATH);  // an exiting host never unloads it
  if (!library->Usable()) _exit(3);
  return library;
}

char NextCommand(int commands) {
  char command = 0;
  if (read(commands, &command, 1) != 1) _exit(4);
  return command;
}

// The host's side, in the child: a counter client whose rows go to the
// analytics database; told to, it deletes the client and then ends.
[[noreturn]] void RunCounterHost(int commands, int reports, int counterPort) {
  AnalyticsLibrary* library = LoadLibrary();
  void* client = library->CExternalAnalyticsClient__new();
  library->CExternalAnalyticsClient__Initialize(client, 2);
  library->CExternalAnalyticsClient__put_DataURL(client, const_cast<char*>("http://127.0.0.1/data/visitors.xml"));
  library->CExternalAnalyticsClient__put_HTTPPort(client, counterPort);
  library->CExternalAnalyticsClient__put_QuorlCameraNumber(client, 3);
  library->CExternalAnalyticsClient__put_CollectCounters(client, 1);
  library->CExternalAnalyticsClient__StartEventListener(client, 0, 0);
  char command = NextCommand(commands);
  library->CExternalAnalyticsClient__StopEventListener(client);
  library->CExternalAnalyticsClient__delete(client);
  EndHost(library, command, reports);
}

// The host's side with a scavenger: told to, it stops the scavenger, deletes
// it too ('d') or leaves it ('s'), reports how long that took, then ends.
[[noreturn]] void RunScavengerHost(int commands, int reports) {
  AnalyticsLibrary* library = LoadLibrary();
  void* scavenger = library->CScavenger__new();
  library->CScavenger__Start(scavenger);
  char stop = NextCommand(commands);
  long long start = NowMs();
  library->CScavenger__Stop(scavenger);
  if (stop == 'd') library->CScavenger__delete(scavenger);
  Report(reports, NowMs() - start);
  EndHost(library, NextCommand(commands), reports);
}

// Tells this program, started again, to be the host: its kind ('c' counter,
// 's' scavenger), the descriptors of its commands and reports, and the
// counter's port.
const char kHostVariable[] = "QUORL_TEST_UNLOADING_HOST";

// The host starts before the tests would, in a process of its own that
// inherited none of the test's threads and locks.
struct HostWhenAsked {
  HostWhenAsked() {
    const char* asked = getenv(kHostVariable);
    if (!asked) return;
    char kind = 0;
    int commands = -1, reports = -1, counterPort = 0;
    if (sscanf(asked, "%c,%d,%d,%d", &kind, &commands, &reports, &counterPort) != 4) _exit(2);
    g_reports = reports;
    atexit(SlowExitHandler);
    if (kind == 's') RunScavengerHost(commands, reports);
    RunCounterHost(commands, reports, counterPort);
  }
} g_hostWhenAsked;

// The environment of the host: this one, TDSVER left out when asked (a
// deployment that missed the README's TDSVER: FreeTDS's login then has no
// bound while the server answers nothing), and the host's own settings.
// Without the leak check when asked: LeakSanitizer's check at the exit first
// stops every thread, which one waiting in a file system that does not answer
// never does (a recorder has no such check).
std::vector<std::string> HostEnvironment(const std::string& asked, bool withoutTdsver, bool withoutLeakCheck) {
  std::vector<std::string> variables;
  std::string sanitizerOptions = "ASAN_OPTIONS=";
  for (char** variable = environ; *variable; ++variable) {
    if (withoutTdsver && strncmp(*variable, "TDSVER=", 7) == 0) continue;
    if (withoutLeakCheck && strncmp(*variable, "ASAN_OPTIONS=", 13) == 0)
      sanitizerOptions = std::string(*variable) + ":";
    else
      variables.push_back(*variable);
  }
  if (withoutLeakCheck) variables.push_back(sanitizerOptions + "detect_leaks=0");
  variables.push_back(std::string(kHostVariable) + "=" + asked);
  return variables;
}

// The host process, killed if it is still there at the end.
class HostProcess {
 public:
  HostProcess(char kind, bool withoutTdsver, int counterPort) {
    int commands[2], reports[2];
    if (pipe2(commands, O_CLOEXEC) != 0 || pipe2(reports, O_CLOEXEC) != 0) return;
    std::string asked = std::string(1, kind) + "," + std::to_string(commands[0]) + "," + std::to_string(reports[1]) +
                        "," + std::to_string(counterPort);
    std::vector<std::string> variables = HostEnvironment(asked, withoutTdsver, kind == 's');
    std::vector<char*> environment;
    for (std::string& variable : variables) environment.push_back(&variable[0]);
    environment.push_back(nullptr);
    char* arguments[] = {const_cast<char*>("HostUnload_test"), nullptr};
    m_pid = fork();
    if (m_pid == 0) {
      // Only calls a child of a threaded process may make.
      fcntl(commands[0], F_SETFD, 0);
      fcntl(reports[1], F_SETFD, 0);
      execve("/proc/self/exe", arguments, environment.data());
      _exit(127);
    }
    close(commands[0]);
    close(reports[1]);
    m_commands = commands[1];
    m_reports = reports[0];
  }
  ~HostProcess() {
    if (m_pid > 0 && Wait(0) < 0) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
    close(m_commands);
    close(m_reports);
  }
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;

  bool Started() const { return m_pid > 0; }
  pid_t Pid() const { return m_pid; }
  // For a failure's message.
  std::string State() {
    int status = Wait(0);
    return status == -1 ? "the host runs" : "the host ended with status " + std::to_string(status);
  }
  void Send(char command) { EXPECT_EQ(1, write(m_commands, &command, 1)); }
  // The child's next report; -1 when none came within the time.
  long long NextReport(int timeoutMs) {
    pollfd entry{m_reports, POLLIN, 0};
    long long value = -1;
    if (poll(&entry, 1, timeoutMs) == 1 && read(m_reports, &value, sizeof value) != sizeof value) value = -1;
    return value;
  }
  // The child's wait status once it has ended within the time, else -1.
  int Wait(int timeoutMs) {
    int status = -1;
    if (m_status < 0 && WaitFor([&] { return waitpid(m_pid, &status, WNOHANG) == m_pid; }, timeoutMs))
      m_status = status;
    return m_status;
  }

 private:
  pid_t m_pid = -1;
  int m_commands = -1;
  int m_reports = -1;
  int m_status = -1;
};

enum class Held { kLogin, kStatement };
enum class Fault { kFrozen, kTrickling };
enum class HostEnd { kUnload, kExit, kSlowExit };

// Tells the host to end: an exit ends it with status 0; an unload returns in
// good time, and once release has let the held thread end, the library goes
// and the host lives on.
// A slow exit: release comes while the host's exit handler runs, after the
// library's static objects were destroyed, and the exit still ends with
// status 0 (with no sanitizer report).
void ExpectTheHostToEnd(HostProcess& host, HostEnd end, const std::function<void()>& release) {
  host.Send(end == HostEnd::kUnload ? 'u' : end == HostEnd::kExit ? 'x' : 'w');
  if (end == HostEnd::kSlowExit) {
    ASSERT_EQ(0, host.NextReport(30000)) << "the host did not come to its exit";
    ASSERT_EQ(1, host.NextReport(30000)) << "the host's exit handler did not run";
    release();
    int status = host.Wait(60000);
    ASSERT_NE(-1, status) << "the exit did not end";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    return;
  }
  if (end == HostEnd::kExit) {
    ASSERT_EQ(0, host.NextReport(30000)) << "the host did not come to its exit";
    int status = host.Wait(10000);
    ASSERT_NE(-1, status) << "the exit waited for the held thread";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    return;
  }
  long long unloadMs = host.NextReport(60000);
  ASSERT_NE(-1, unloadMs) << "the unload still waited after a minute";
  EXPECT_LT(unloadMs, 10000);
  release();
  EXPECT_EQ(0, host.NextReport(60000)) << "the library stayed loaded after the held thread's end";
  int status = host.Wait(30000);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

struct HeldThread {
  const char* name;
  Held held;
  Fault fault;
  HostEnd end;
};

class HeldThreads : public ::testing::TestWithParam<HeldThread> {
 protected:
  void SetUp() override { REQUIRE_TEST_NAMESPACE(); }
  // The server stops answering: frozen, or its answers trickle.
  void HoldTheServer() {
    if (GetParam().fault == Fault::kFrozen)
      frozen = std::make_unique<FrozenSqlServer>(database);
    else
      relay.Trickle();
  }
  // The held thread ends, long after the host let it go.
  void ReleaseTheServer() {
    frozen.reset();
    relay.Cut();
  }
  bool CounterRowsWritten() {
    for (const std::string& sql : AnalyticsStatements(database))
      if (sql.rfind("exec sp_insert_va_counter", 0) == 0) return true;
    return false;
  }

  SqlServerStandIn database;
  TrickleRelay relay{database.Port()};
  AnalyticsDatabasePortSetting databasePort{relay.Port()};
  FakeRecorder recorder;
  RecorderPortSetting recorderPort{recorder.Port()};
  FakeCounter counter{CounterReportWithoutAlarms};
  std::unique_ptr<FrozenSqlServer> frozen;
};

TEST_P(HeldThreads, NeitherHoldTheHostNorOutliveTheLibrary) {
  const HeldThread& param = GetParam();
  if (param.held == Held::kLogin) HoldTheServer();
  // Only a login the server holds depends on the protocol version: without
  // it, FreeTDS never ends a login a frozen server holds.
  HostProcess host('c', param.held == Held::kLogin && param.fault == Fault::kFrozen, counter.Port());
  ASSERT_TRUE(host.Started());
  // The counter's second report has the run's first rows: the writer logs in.
  if (param.held == Held::kLogin) {
    ASSERT_TRUE(WaitFor([&] { return relay.Connections() > 0; }, 60000)) << "no login reached the database; " << host.State();
  } else {
    ASSERT_TRUE(WaitFor([&] { return CounterRowsWritten(); }, 60000)) << "no counter row was written; " << host.State();
    int reports = counter.Requests();
    HoldTheServer();
    // The next report's row goes out in a statement the server holds.
    ASSERT_TRUE(WaitFor([&] { return counter.Requests() > reports; }, 30000));
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  ExpectTheHostToEnd(host, param.end, [&] { ReleaseTheServer(); });
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HeldThreads,
    ::testing::Values(HeldThread{"LoginFrozenAtUnload", Held::kLogin, Fault::kFrozen, HostEnd::kUnload},
                      HeldThread{"LoginTricklingAtUnload", Held::kLogin, Fault::kTrickling, HostEnd::kUnload},
                      HeldThread{"StatementFrozenAtUnload", Held::kStatement, Fault::kFrozen, HostEnd::kUnload},
                      HeldThread{"StatementTricklingAtUnload", Held::kStatement, Fault::kTrickling, HostEnd::kUnload},
                      HeldThread{"LoginFrozenAtExit", Held::kLogin, Fault::kFrozen, HostEnd::kExit},
                      HeldThread{"StatementFrozenAtExit", Held::kStatement, Fault::kFrozen, HostEnd::kExit},
                      HeldThread{"StatementThawedInASlowExit", Held::kStatement, Fault::kFrozen, HostEnd::kSlowExit}),
    [](const ::testing::TestParamInfo<HeldThread>& info) { return std::string(info.param.name); });

// A counter client in a host whose environment names no protocol version (a
// deployment that never set TDSVER), its analytics database frozen for 30 s
// from before the first login: the login given up on meanwhile still ends, so
// once the server answers again rows flow, and after the stop, the delete and
// the unload nothing of the library is left: the library goes only once its
// last thread has ended, and no connection to the database stays open.
class DatabaseFrozenFor30Seconds : public ::testing::Test {
 protected:
  void SetUp() override { REQUIRE_TEST_NAMESPACE(); }
  size_t CounterRows() {
    size_t rows = 0;
    for (const std::string& sql : AnalyticsStatements(database))
      rows += sql.rfind("exec sp_insert_va_counter", 0) == 0;
    return rows;
  }

  SqlServerStandIn database;
  AnalyticsDatabasePortSetting databasePort{database.Port()};
  FakeRecorder recorder;
  RecorderPortSetting recorderPort{recorder.Port()};
  FakeCounter counter{CounterReportWithoutAlarms};
};

TEST_F(DatabaseFrozenFor30Seconds, LeavesNoThreadAndNoConnectionWithoutTDSVER) {
  auto frozen = std::make_unique<FrozenSqlServer>(database);
  HostProcess host('c', true, counter.Port());
  ASSERT_TRUE(host.Started());
  ASSERT_TRUE(WaitFor([&] { return ProcessConnectionsTo(host.Pid(), database.Port()) > 0; }, 60000))
      << "no login reached the database; " << host.State();
  std::this_thread::sleep_for(std::chrono::seconds(30));
  frozen.reset();
  ASSERT_TRUE(WaitFor([&] { return CounterRows() > 0; }, 40000)) << "no row after the thaw; " << host.State();
  host.Send('u');
  ASSERT_NE(-1, host.NextReport(20000)) << "the unload waited";
  EXPECT_EQ(0, host.NextReport(30000)) << "a thread of the library was still there";
  EXPECT_TRUE(WaitFor([&] { return ProcessConnectionsTo(host.Pid(), database.Port()) == 0; }, 10000))
      << ProcessConnectionsTo(host.Pid(), database.Port()) << " connections to the database left";
  int status = host.Wait(30000);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}


}  // namespace

namespace {

struct HeldRemoval {
  const char* name;
  bool deleted;  // the host deletes the scavenger, else only stops it
  HostEnd end;
};

// The scavenger's removal of an old day waits in one call of a file system
// that does not answer (a hung network mount) when the host stops the
// scavenger and then unloads the library or exits.
class HeldRemovals : public ::testing::TestWithParam<HeldRemoval> {
 protected:
  void SetUp() override { REQUIRE_TEST_NAMESPACE(); }
};

TEST_P(HeldRemovals, NeitherHoldTheHostNorOutliveTheLibrary) {
  const HeldRemoval& param = GetParam();
  TempDir dir;
  std::string day = dir.File(LocalDate("%Y%m%d", 30));
  ASSERT_EQ(0, mkdir(day.c_str(), 0700));
  ASSERT_EQ(0, mkdir((day + "/13").c_str(), 0700));
  WriteFile(day + "/13/meta.gz", "x");
  HeldFolder held(day + "/13");
  if (!held.Held()) GTEST_SKIP() << "fanotify is refused here";
  ScavengerFolderSetting setting(dir.path());
  HostProcess host('s', false, 0);
  ASSERT_TRUE(host.Started());
  ASSERT_TRUE(held.WaitUntilSomeoneWaits(60000)) << "the removal never reached the held folder; " << host.State();
  host.Send(param.deleted ? 'd' : 's');
  long long stopMs = host.NextReport(60000);
  ASSERT_NE(-1, stopMs) << "the scavenger's stop still waited after a minute";
  EXPECT_LT(stopMs, 10000);
  ExpectTheHostToEnd(host, param.end, [&] {
    EXPECT_EQ(-1, host.NextReport(1000)) << "the library went while its removal was held";
    held.Release();
  });
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HeldRemovals,
    ::testing::Values(HeldRemoval{"DeletedThenUnloaded", true, HostEnd::kUnload},
                      HeldRemoval{"StoppedThenUnloaded", false, HostEnd::kUnload},
                      HeldRemoval{"DeletedThenExit", true, HostEnd::kExit},
                      HeldRemoval{"StoppedThenExit", false, HostEnd::kExit},
                      HeldRemoval{"DeletedThenReleasedInASlowExit", true, HostEnd::kSlowExit}),
    [](const ::testing::TestParamInfo<HeldRemoval>& info) { return std::string(info.param.name); });

}  // namespace
