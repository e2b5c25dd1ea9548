// A host that reloads the library, as a recorder restarting its analytics
// service does. This program links nothing but the dynamic loader, so
// everything the library pulls in comes and goes with it, as in the host.
#include <dirent.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/host/LoadedLibrary.h"
#include "tools/AnalyticsLibrary.h"

namespace {

using quorl_test::IsLoaded;
using quorl_test::WaitForSeconds;

bool InTestNamespace() {
  const char* value = getenv("QUORL_TEST_NAMESPACE");
  return value && std::string(value) == "1";
}

int OpenDescriptors() {
  int count = 0;
  DIR* dir = opendir("/proc/self/fd");
  while (dirent* entry = readdir(dir)) count += entry->d_name[0] != '.';
  closedir(dir);
  return count;
}

// A loopback port nobody listens on: connections are refused at once.
int ClosedPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bind(fd, reinterpret_cast<sockaddr*>(&address), length);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

class HostReload : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!InTestNamespace()) GTEST_SKIP() << "run through scripts/in-test-namespace";
  }
  // As the host program hands them over: the port has a setting of its own,
  // and a dotted address needs no host-name lookup (whose thread, were the
  // resolver slow, could hold the library for seconds after the unload).
  int port = ClosedPort();
  std::string url = "http://127.0.0.1/data/visitors.xml";
};

// What the host program does with one load: a counter client that finds no
// device, its listener started and stopped, a call that logs, the unload.
void RunOneLoad(const std::string& url, int port) {
  AnalyticsLibrary library(QUORL_LIBRARY_PATH);
  ASSERT_TRUE(library.Usable()) << library.Error();
  void* client = library.CExternalAnalyticsClient__new();
  library.CExternalAnalyticsClient__Initialize(client, 2);
  library.CExternalAnalyticsClient__put_DataURL(client, const_cast<char*>(url.c_str()));
  library.CExternalAnalyticsClient__put_HTTPPort(client, port);
  char* rules = nullptr;
  EXPECT_EQ(0, library.CExternalAnalyticsClient__GetRules(client, &rules));
  free(rules);
  library.CExternalAnalyticsClient__StartEventListener(client, 0, 0);
  library.CExternalAnalyticsClient__StopEventListener(client);
  library.CExternalAnalyticsClient__delete(client);
  library.CExternalAnalyticsClient__delete(nullptr);
  ASSERT_EQ(0, library.Close());
}

// A thread of the library that is ending holds the library until it has
// left the library's code, so the unload completes a moment after dlclose
// returns: far less than this, however busy the machine.
constexpr int kUnloadLimitSeconds = 10;

bool UnloadedInTime() {
  return WaitForSeconds([] { return !IsLoaded(QUORL_LIBRARY_PATH); }, kUnloadLimitSeconds);
}

const char* const kStatefulLibraries[] = {"libsystemd.so.0", "libodbc.so.2"};

// The journal's library and unixODBC keep process-wide state of their own,
// which the next load reuses: they stay loaded when the library, which alone
// brought them in, is unloaded.
TEST_F(HostReload, JournalAndODBCLibrariesStayLoadedAfterTheUnload) {
  for (const char* library : kStatefulLibraries)
    ASSERT_FALSE(IsLoaded(library)) << library << ": this program must not link it itself";
  RunOneLoad(url, port);
  EXPECT_TRUE(UnloadedInTime()) << "the library itself stayed loaded";
  for (const char* library : kStatefulLibraries) EXPECT_TRUE(IsLoaded(library)) << library;
}

// Each load once left the journal's socket behind (the library it belongs to
// was unloaded with ours) and the ODBC settings' cache on the heap, which
// LeakSanitizer reports when the process ends.
TEST_F(HostReload, RepeatedLoadsLeaveNoDescriptorBehind) {
  ASSERT_FALSE(IsLoaded("libsystemd.so.0")) << "this program must not link it itself";
  RunOneLoad(url, port);  // the first load opens what later loads reuse
  ASSERT_TRUE(UnloadedInTime());
  int descriptors = OpenDescriptors();
  for (int load = 0; load < 5 && !HasFatalFailure(); ++load) {
    RunOneLoad(url, port);
    ASSERT_TRUE(UnloadedInTime()) << "load " << load;
  }
  EXPECT_TRUE(WaitForSeconds([&] { return OpenDescriptors() == descriptors; }, kUnloadLimitSeconds))
      << OpenDescriptors() << " descriptors against " << descriptors;
}

// The unload while a host-name lookup hangs in the system's resolver (a name
// server that never answers, in a mount namespace of the child's own): the
// unload returns at once instead of waiting for the resolver to give up.
TEST_F(HostReload, UnloadDoesNotWaitForAHangingLookup) {
  pid_t child = fork();
  ASSERT_LE(0, child);
  if (child == 0) {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(2);
    const char* tmp = getenv("TMPDIR");
    std::string base = std::string(tmp ? tmp : "/tmp") + "/quorl-resolverXXXXXX";
    std::vector<char> path(base.begin(), base.end());
    path.push_back('\0');
    if (!mkdtemp(path.data())) _exit(2);
    const std::string dir = path.data();
    const std::pair<const char*, const char*> files[] = {
        {"/etc/resolv.conf", "nameserver 127.0.0.1\noptions timeout:30 attempts:5\n"},
        {"/etc/nsswitch.conf", "hosts: dns\n"}};
    for (const auto& file : files) {
      std::string copy = dir + "/" + std::string(strrchr(file.first, '/') + 1);
      FILE* out = fopen(copy.c_str(), "w");
      if (!out || fputs(file.second, out) < 0 || fclose(out) != 0) _exit(2);
      if (mount(copy.c_str(), file.first, nullptr, MS_BIND, nullptr) != 0) _exit(2);
    }
    // The name server: it reads the query and never answers.
    int server = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(53);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (server < 0 || bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) _exit(2);
    {
      AnalyticsLibrary library(QUORL_LIBRARY_PATH);
      if (!library.Usable()) _exit(3);
      void* client = library.CExternalAnalyticsClient__new();
      library.CExternalAnalyticsClient__Initialize(client, 2);
      library.CExternalAnalyticsClient__put_DataURL(client, const_cast<char*>("http://camera.test/data/visitors.xml"));
      library.CExternalAnalyticsClient__StartEventListener(client, 0, 0);
      pollfd query{server, POLLIN, 0};
      if (poll(&query, 1, 20000) != 1) _exit(4);  // no lookup reached the resolver
      library.CExternalAnalyticsClient__StopEventListener(client);
      library.CExternalAnalyticsClient__delete(client);
      auto start = std::chrono::steady_clock::now();
      library.Close();
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
      _exit(ms.count() < 5000 ? 0 : 5);
    }
  }
  int status = 0;
  for (int waited = 0; waited < 600 && waitpid(child, &status, WNOHANG) != child; ++waited) usleep(100000);
  if (waitpid(child, &status, WNOHANG) == 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    FAIL() << "the unload still waited for the resolver after a minute";
  }
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "needs a mount namespace and the name server's port";
  EXPECT_EQ(0, WEXITSTATUS(status)) << "3: not loaded, 4: no lookup, 5: the unload waited";
}

// The host program itself: in the sanitizer build a leak makes it exit 1.
TEST_F(HostReload, HostProgramEndsWithStatusZero) {
  // The program takes the port out of the URL itself.
  const std::string urlWithPort = "http://127.0.0.1:" + std::to_string(port) + "/data/visitors.xml";
  pid_t child = fork();
  ASSERT_LE(0, child);
  if (child == 0) {
    execl(QUORL_HOST_PROGRAM, QUORL_HOST_PROGRAM, "--type", "2", "--url", urlWithPort.c_str(), "--seconds", "1",
          nullptr);
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(0, WEXITSTATUS(status));
}

}  // namespace
