#include "DeviceFarm.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "Common/Registry.h"
#include "CommonL/Log.h"
#include "peers/FakeCproCamera.h"
#include "peers/FakeRecorder.h"
#include "peers/FakeVideoIQCamera.h"
#include "peers/GstRtspServer.h"
#include "support/LoopbackPeer.h"
#include "support/TestSupport.h"

namespace quorl_bench {

const std::vector<int> kDeviceTypes = {0, 1, 2, 3, 6, 7};

namespace {

using quorl_test::ConnectionServer;
using quorl_test::FakeCproCamera;
using quorl_test::FakeRecorder;
using quorl_test::FakeVideoIQCamera;
using quorl_test::GstRtspServer;

// The fake cameras accept with a small backlog: a camera per few clients
// keeps hundreds of connects from waiting on SYN retransmissions.
const int kClientsPerCamera = 16;
const int kSessionsPerServer = 32;
const char kCameraUser[] = "admin", kCproPassword[] = "s3cret", kVideoIQPassword[] = "secret";

const char kEmptyReport[] =
    "<?xml version=\"1.0\"?><cp:CrossPointDataFile xmlns:cp=\"urn:CrossPointDataFile-schema\">"
    "</cp:CrossPointDataFile>";

int DevicesFor(int clients, int perDevice) { return std::max(1, (clients + perDevice - 1) / perDevice); }

// One poll of the counter: the request up to its blank line, the report, close.
void ServeReport(int fd) {
  std::string request;
  char buffer[1024];
  while (request.find("\r\n\r\n") == std::string::npos) {
    ssize_t got = recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) return;
    request.append(buffer, static_cast<size_t>(got));
  }
  std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " +
                      std::to_string(sizeof kEmptyReport - 1) + "\r\nConnection: close\r\n\r\n" + kEmptyReport;
  quorl_test::SendAll(fd, reply);
}

template <class Device>
std::string PortLine(const char* name, const std::vector<std::unique_ptr<Device>>& devices) {
  std::string line = name;
  for (const auto& device : devices) line += " " + std::to_string(device->Port());
  return line + "\n";
}

// The child: serves until the parent closes its end of the pipe.
[[noreturn]] void ServeDevices(int clientsPerKind, int toParent, int fromParent) {
  FakeRecorder recorder;
  ConnectionServer counter(64, [](int fd, int) { ServeReport(fd); });
  std::vector<std::unique_ptr<FakeCproCamera>> cpro;
  std::vector<std::unique_ptr<FakeVideoIQCamera>> videoIQ;
  std::vector<std::unique_ptr<GstRtspServer>> rtsp;
  for (int i = 0; i < DevicesFor(clientsPerKind, kClientsPerCamera); ++i) {
    cpro.push_back(std::make_unique<FakeCproCamera>(kCameraUser, kCproPassword));
    videoIQ.push_back(std::make_unique<FakeVideoIQCamera>(FakeVideoIQCamera::Options{}));
  }
  GstRtspServer::Options silent;
  silent.video = silent.audio = false;
  silent.metaRate = 0;
  bool rtspStarted = true;
  for (int i = 0; i < DevicesFor(clientsPerKind, kSessionsPerServer); ++i) {
    rtsp.push_back(std::make_unique<GstRtspServer>(silent));
    rtspStarted = rtspStarted && rtsp.back()->Started();
  }
  std::string ports = "recorder " + std::to_string(recorder.Port()) + "\ncounter " + std::to_string(counter.Port()) +
                      "\n" + PortLine("cpro", cpro) + PortLine("videoiq", videoIQ) + PortLine("rtsp", rtsp);
  for (size_t sent = 0; rtspStarted && sent < ports.size();) {
    ssize_t wrote = write(toParent, ports.data() + sent, ports.size() - sent);
    if (wrote <= 0) break;
    sent += static_cast<size_t>(wrote);
  }
  close(toParent);
  char byte;
  while (read(fromParent, &byte, 1) > 0) {
  }
  // The RTSP servers are processes of their own; the rest ends with this one.
  rtsp.clear();
  _exit(0);
}

std::vector<unsigned short> Ports(std::istringstream& words) {
  std::vector<unsigned short> ports;
  for (unsigned short port; words >> port;) ports.push_back(port);
  return ports;
}

void WriteChannel(int channel, unsigned short rtspPort) {
  CString key;
  key.Format("SOFTWARE\\DRX Tech\\Quorl DVR\\Channel%d", channel);
  CRegistry registry;
  registry.ChangeNode(key, nullptr, 0, KEY_ALL_ACCESS);
  registry.WriteValue("IPCameraAddress", "127.0.0.1");
  registry.WriteValue("RtspPort", DWORD(rtspPort));
  registry.WriteValue("IPCameraURL", "/stream");
}

}  // namespace

DeviceFarm::DeviceFarm(int clientsPerKind) {
  // The registry and the loopback ports are the private namespace's.
  if (getenv("QUORL_TEST_NAMESPACE") == nullptr) return;
  int up[2], down[2];
  // Close-on-exec: the RTSP servers the child starts must not hold the pipes open.
  if (pipe2(up, O_CLOEXEC) != 0 || pipe2(down, O_CLOEXEC) != 0) return;
  m_child = fork();
  if (m_child == 0) {
    close(up[0]);
    close(down[1]);
    ServeDevices(clientsPerKind, up[1], down[0]);
  }
  close(up[1]);
  close(down[0]);
  m_toChild = down[1];
  std::string text;
  char buffer[512];
  for (ssize_t got; (got = read(up[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(got));
  close(up[0]);
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string name;
    words >> name;
    std::vector<unsigned short> ports = Ports(words);
    if (ports.empty()) continue;
    if (name == "recorder") m_recorder = ports[0];
    if (name == "counter") m_counter = ports[0];
    if (name == "cpro") m_cpro = ports;
    if (name == "videoiq") m_videoIQ = ports;
    if (name == "rtsp") m_rtsp = ports;
  }
}

DeviceFarm::~DeviceFarm() {
  if (m_toChild >= 0) close(m_toChild);
  if (m_child > 0) waitpid(m_child, nullptr, 0);
}

void* DeviceFarm::StartClient(AnalyticsLibrary& library, int deviceType, int channel, int index) const {
  WriteChannel(channel, m_rtsp[static_cast<size_t>(channel / kSessionsPerServer) % m_rtsp.size()]);
  void* client = library.CExternalAnalyticsClient__new();
  library.CExternalAnalyticsClient__Initialize(client, deviceType);
  library.CExternalAnalyticsClient__put_QuorlCameraNumber(client, channel);
  auto login = [&](const std::vector<unsigned short>& cameras, const char* password) {
    library.CExternalAnalyticsClient__put_HTTPPort(client, cameras[static_cast<size_t>(index / kClientsPerCamera) %
                                                                   cameras.size()]);
    library.CExternalAnalyticsClient__put_Username(client, const_cast<char*>(kCameraUser));
    library.CExternalAnalyticsClient__put_Password(client, const_cast<char*>(password));
  };
  if (deviceType == 0) login(m_videoIQ, kVideoIQPassword);
  if (deviceType == 6 || deviceType == 7) login(m_cpro, kCproPassword);
  if (deviceType == 2) {
    library.CExternalAnalyticsClient__put_DataURL(client, const_cast<char*>("http://127.0.0.1/data/visitors.xml"));
    library.CExternalAnalyticsClient__put_HTTPPort(client, m_counter);
  }
  library.CExternalAnalyticsClient__StartEventListener(client, 0, 0);
  return client;
}

int DeviceFarm::Connections(const std::vector<unsigned short>& ports) const {
  // The namespace is private: every connection listed is ours or the farm's,
  // and ours are those whose far end is a device's port.
  std::set<unsigned short> wanted(ports.begin(), ports.end());
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);
  int count = 0;
  while (std::getline(table, line)) {
    char local[64], remote[64];
    unsigned state = 0;
    if (sscanf(line.c_str(), "%*s %63s %63s %x", local, remote, &state) != 3) continue;
    const char* colon = strchr(remote, ':');
    if (state == 1 && colon && wanted.count(static_cast<unsigned short>(strtoul(colon + 1, nullptr, 16)))) ++count;
  }
  return count;
}

bool DeviceFarm::WaitConnected(const std::vector<int>& clientsOfType, int timeoutMs) const {
  int cpro = 0, videoIQ = 0, rtsp = 0;
  for (int type : clientsOfType) {
    cpro += type == 6 || type == 7;
    videoIQ += type == 0;
    rtsp += type == 0 || type == 1 || type == 3;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (Connections(m_cpro) < cpro || Connections(m_videoIQ) < videoIQ || Connections(m_rtsp) < rtsp) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

BenchProcess::BenchProcess(int clientsPerKind) : farm(clientsPerKind), library(QUORL_LIBRARY_PATH) {
  g_bLogOutputToConsole = false;
  if (farm.Started()) m_recorderPort.emplace(farm.RecorderPort());
}

bool BenchProcess::Ready() const {
  const char* problem = getenv("QUORL_TEST_NAMESPACE") == nullptr
                            ? "run inside scripts/in-test-namespace (the registry and recorder port live there)"
                        : !farm.Started()     ? "the devices did not start"
                        : !library.Usable()   ? library.Error().c_str()
                                              : nullptr;
  if (problem) fprintf(stderr, "%s\n", problem);
  return problem == nullptr;
}

void DeleteClients(AnalyticsLibrary& library, std::vector<void*>& clients) {
  // Every stop first, so that the clients wind down side by side.
  for (void* client : clients) library.CExternalAnalyticsClient__StopEventListener(client);
  for (void* client : clients) library.CExternalAnalyticsClient__delete(client);
  clients.clear();
  for (int waited = 0; waited < 1000 && quorl_test::ThreadCount("QUORL") != 0; ++waited)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace quorl_bench
